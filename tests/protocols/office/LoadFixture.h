#pragma once
// The options editor loading protocol workbooks in a real office, with the
// program folder's translations workbook and an event log of the test's own.

#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Names.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace loadtest {

inline const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);
inline const QString ProgramDir = QStringLiteral(CORVIDA_PROGRAM_DIR);
inline const QColor Yellow(255, 255, 128);
inline const QColor LightRed(255, 128, 128);

class LoadTest : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        modExcel::ExcelApp = &app();
        frmNewOptions::Unload();
        frmLumiTerm::Unload();
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(modXlate::Initialize());
        const QString common = data.filePath(QStringLiteral("common"));
        ASSERT_TRUE(QDir().mkpath(common + QLatin1Char('/') + modXlate::CompanyName +
                                  QLatin1Char('/') + modXlate::ProductName +
                                  QStringLiteral("/EventLogs")));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
        modShell::EventLogSuffix.clear();
        ASSERT_TRUE(modLog::Initialize(modXlate::CompanyName, modXlate::ProductName));
        modExcel::WorkbookFormatOK = false;
        modMain::OptionValuesLegal = false;
        modExcel::CloseSavePermission = modExcel::PermitNothing;
        modExcel::ProtocolWorkbook = excel::Workbook();
        // A protocol loads while the measurement window is up, with its texts.
        frmLumiTerm::Instance().Form_Load();
    }
    void TearDown() override {
        frmNewOptions::Unload();
        frmLumiTerm::Unload();
        modExcel::ProtocolWorkbook = excel::Workbook();
        modExcel::WorkbookPath.clear();
        modExcel::WorkbookName.clear();
        modLog::EndSession();
        modLog::LogPath.clear();
        modXlate::Close();
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modExcel::ExcelApp = nullptr;
        OfficeTest::TearDown();
    }

    static frmNewOptions& editor() { return frmNewOptions::Instance(); }
    static frmLumiTerm& lumiTerm() { return frmLumiTerm::Instance(); }

    // Opens a workbook as the start dialog does: the chosen path and name
    // remembered, the workbook active.
    excel::Workbook open(const QString& path) {
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        excel::Workbook wb = app().Workbooks().Open(path);
        wb.Activate();
        return wb;
    }
    excel::Workbook openFixture(const QString& name) {
        return open(FixtureDir + QLatin1Char('/') + name + QStringLiteral(".xls"));
    }

    // Opens a fixture and loads it for the reason given.
    bool load(const QString& name, const QString& tag = QStringLiteral("New workbook")) {
        openFixture(name);
        editor().SetTag(tag);
        return editor().LoadOptionsFromWorkbook();
    }

    QString logText() const {
        QFile file(modLog::LogPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    }

    // The Start button as the measurement window shows it.
    bool startEnabled() { return lumiTerm().cmdStartCancel->isEnabled(); }

    QString text(const char* key) {
        modXlate::SelectBlock(QStringLiteral("frmNewOptions"));
        modXlate::InitializeBlock();
        QString t;
        modXlate::GetText(QLatin1String(key), t);
        modXlate::EndBlock();
        return t;
    }

    QTemporaryDir data;
};

} // namespace loadtest
