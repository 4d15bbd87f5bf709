#pragma once
// The spreadsheet fixture: one private office per test binary, started at
// first use and ended when the binary's tests are done.

#include "excel/Application.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

namespace testsupport {

// The test binary's office (headless, private profile).
excel::Application& Office();

// How the tests start an office of their own: headless, with a start bound
// that holds while several test binaries start their offices side by side
// on a loaded machine.
excel::StartOptions HeadlessOfficeOptions();

// The Basic folders the binary's office loads as the program's own library,
// set before its first use; none set: the program folder's.
void SetOfficeMacroFolders(const QStringList& folders);

// The longest an office call of the binary's office may go unanswered
// before its watchdog ends it, set before its first use.
void SetOfficeCallLimit(std::chrono::milliseconds limit);

// A test that works in the office: new workbooks in a temporary folder, all
// of them closed afterwards; event handlers connected with `context()` are
// disconnected at the end of the test.
class OfficeTest : public ::testing::Test {
protected:
    void TearDown() override;

    excel::Application& app() { return Office(); }
    QObject* context() { return &m_context; }
    QString TempPath(const QString& fileName) const { return m_folder.filePath(fileName); }
    // A new workbook whose first sheet is named "Sheet1".
    excel::Workbook NewWorkbook();

private:
    QObject m_context;
    QTemporaryDir m_folder;
};

} // namespace testsupport
