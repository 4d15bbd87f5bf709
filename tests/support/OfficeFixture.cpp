/*
 * Keeps one office for the whole test binary: the first call to Office() starts it with the
 * folders and call limit stored by the setters. OfficeTest cases share it, so each one drops its
 * handlers and workbooks at its end. The global environment quits it after the last test.
 */
#include "OfficeFixture.h"

#include <QCoreApplication>
#include <memory>

namespace testsupport {

namespace {

std::unique_ptr<excel::Application>& instance() {
    static std::unique_ptr<excel::Application> app;
    return app;
}

// Ends the office after the last test, while the QApplication still exists.
class OfficeEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (auto& app = instance()) {
            app->Quit();
            app.reset();
        }
    }
};

// Function-local, so a static initializer in another test source can set it before this file's own
// statics exist.
QStringList& macroFolders() {
    static QStringList folders;
    return folders;
}

std::chrono::milliseconds& callLimit() {
    static std::chrono::milliseconds limit = excel::StartOptions().callLimit;
    return limit;
}

// Runs before main; googletest takes ownership of the environment and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new OfficeEnvironment);

} // namespace

excel::Application& Office() {
    auto& app = instance();
    // An office that has stopped is replaced, which ends references from earlier calls.
    if (!app || !app->IsRunning()) {
        excel::StartOptions options = HeadlessOfficeOptions();
        options.macroFolders = macroFolders();
        options.callLimit = callLimit();
        app = std::make_unique<excel::Application>(options);
    }
    return *app;
}

excel::StartOptions HeadlessOfficeOptions() {
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Headless;
    options.startTimeout = std::chrono::minutes(3);
    return options;
}

void SetOfficeMacroFolders(const QStringList& folders) {
    macroFolders() = folders;
}

void SetOfficeCallLimit(std::chrono::milliseconds limit) {
    callLimit() = limit;
}

void OfficeTest::TearDown() {
    // Handlers go first, so closing the workbooks below does not reach them.
    QObject::disconnect(&Office(), nullptr, &m_context, nullptr);
    m_context.disconnect();
    auto& app = Office();
    // Whatever the test left open goes without asking.
    for (long i = app.Workbooks().Count(); i >= 1; --i) {
        // Counts down because closing renumbers later workbooks: with three open, 3, 2, 1.
        auto wb = app.Workbooks().Item(i);
        wb.Close(false);
    }
}

excel::Workbook OfficeTest::NewWorkbook() {
    auto wb = app().Workbooks().Add();
    wb.Sheets().Item(1).SetName(QStringLiteral("Sheet1"));
    return wb;
}

} // namespace testsupport
