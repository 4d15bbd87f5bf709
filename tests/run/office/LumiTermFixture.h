#pragma once

// The measurement window with the shipped texts (block "frmLumiTerm" of the
// translations workbook, read by a real office) and the simulator on a
// pseudo-terminal behind COM7, closed as at program start.

#include "ConnectionFixtures.h"
#include "core/FloatWord.h"
#include "core/RegistryStore.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "core/modXlate.h"
#include "link/frmCommunicationSettings.h"
#include "run/WellWriterRun.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace runtest {

inline const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");

// Forgets the translations workbook before the binary's office ends.
class TranslationsEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        modXlate::Close();
        modExcel::ExcelApp = nullptr;
    }
};

// The translations of the shipped workbook, opened once for the binary in
// its office; the float word library bound from the program folder.
inline void OpenTranslations() {
    static bool opened = false;
    if (opened)
        return;
    ::testing::AddGlobalTestEnvironment(new TranslationsEnvironment);
    modExcel::ExcelApp = &testsupport::Office();
    const QString previous = basic::AppPath();
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    ASSERT_TRUE(modXlate::Initialize());
    FloatWord::ConvertFToUl(0.0F);
    basic::SetAppPath(previous);
    opened = true;
}

// The text of a key of block "frmLumiTerm", from the texts' source.
inline QString Text(const char* key) {
    for (const auto& [k, text] : linktest::WorkbookBlock(QStringLiteral("frmLumiTerm")))
        if (k == QLatin1String(key))
            return text;
    ADD_FAILURE() << "no key " << key;
    return {};
}

class LumiTermTest : public linktest::PtyConnectionTest {
protected:
    void SetUp() override {
        PtyConnectionTest::SetUp();
        // Every rule the simulator saw broken, a lapsed hold or awaited
        // request included, kept whatever the case clears of its logs.
        simulator.setTrace([this](const std::string& line) {
            if (line.rfind("!! ", 0) != 0)
                return;
            std::lock_guard lock(violationsMutex);
            violations.push_back(line.substr(3));
        });
        OpenTranslations();
        // Newer files have been offered already in this program run: the
        // first activation's connection asks nothing about them.
        modQlon::SoftlogicOffered = true;
        modQlon::FirmwareOffered = true;
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE,
                                  settings.filePath(QStringLiteral("Machine.reg")));
        previousKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = KeyPath;
        modMain::WorkingWithoutInstrument = false;
        frmLumiTerm::SetProtocolWindows({[this] { ++startDialogs; }, {}, {}});
        // The well writer counts a protocol's runs by the protocol's start
        // time. A case's protocol is a new one, even when the fast clock
        // happens to start it at the very millisecond the case before
        // started its own (the run would then count as that one's second).
        CurrentWellWriterRun() = WellWriterRun();
        window = &frmLumiTerm::Instance();
        window->Form_Load();
    }
    void TearDown() override {
        EXPECT_EQ(TakeViolations(), std::vector<std::string>{})
            << "the simulator saw its rules broken (a case that expects it takes them)";
        simulator.setTrace({});
        frmLumiTerm::Unload();
        frmLumiTerm::SetProtocolWindows({});
        frmCommunicationSettings::Unload();
        modMain::WorkingWithoutInstrument = false;
        modXlate::RegistryKeyPath = previousKeyPath;
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        PtyConnectionTest::TearDown();
    }

    // The operator's answer to the port dialog once it lists the ports: a
    // port with OK, or 0 for Cancel.
    void AnswerPortDialog(int port) {
        frmCommunicationSettings& dialog = frmCommunicationSettings::Instance();
        const auto once =
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection);
        QObject::connect(
            &dialog, &frmCommunicationSettings::Activated, &dialog,
            [&dialog, port] {
                if (port == 0) {
                    dialog.cmdCancel.click();
                    return;
                }
                dialog.setComPort(static_cast<std::int16_t>(port));
                dialog.cmdOK.click();
            },
            once);
    }

    // The simulator's violations of the case so far, forgotten: a case that
    // expects one asserts it itself.
    std::vector<std::string> TakeViolations() {
        std::lock_guard lock(violationsMutex);
        return std::exchange(violations, {});
    }

    // The instrument's acknowledgement of "Start run!" as the line carries
    // it: INSTRUMENT 5 (running), REQUEST 1 (in progress).
    static std::string StartAcknowledgement() {
        sim::InstrumentFrame frame;
        frame.address = modQlon::HostId.back().toLatin1();
        frame.type = "B6";
        frame.payload = sim::StatusReport{'5', 'x', '1', 'X', {}}.payload();
        return frame.wire();
    }

    // Record 22 stamped this long ago (not due).
    void RecentReminder() {
        const auto now = static_cast<std::int32_t>(basic::LocalUnixSeconds(basic::Clock::Now()));
        simulator.setRecord(22, sim::MakeRecord(2.0F, "Maintenance Done", now - 86400));
    }

    // The titles of the boxes shown, in order.
    static QStringList Titles(const testsupport::ScriptedDialogs& dialogs) {
        QStringList titles;
        for (const ui::MessageBoxRequest& box : dialogs.boxes())
            titles << box.title;
        return titles;
    }

    frmLumiTerm* window = nullptr;
    int startDialogs = 0;
    QTemporaryDir settings;
    QString previousKeyPath;
    std::mutex violationsMutex;
    std::vector<std::string> violations;
};

} // namespace runtest
