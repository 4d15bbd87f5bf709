// The program's end when its office is lost: killed while a protocol waits
// for Start, killed during a run, or hung during a run until the office
// layer's watchdog ends it. The operator is told that the program must exit,
// and the program then ends at once: exit status 0, no signal, the running
// copy's lock released, nothing left of its office.
//
// What is judged is the end of a process, so each case runs the program as a
// process of its own: this binary again, started as Corvida's main() starts
// (start procedure, main window, office, texts, measurement window), with
// its folders, settings and office profile in a temporary folder and the
// simulator on a pseudo-terminal behind COM1. A scripted operator answers
// the boxes (each printed on a line of its own) and opens the saved
// protocol from the start dialog.
#include "app/ProgramWiring.h"
#include "core/RegistryStore.h"
#include "core/SessionEnd.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "LinkTestSupport.h"
#include "core/modShell.h"
#include "excel/Application.h"
#include "link/modQlon.h"
#include "protocols/WellMap.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmOpenWorkbook.h"
#include "run/frmLumiTerm.h"
#include "runtime/ProgramFolder.h"
#include "serial/PortMap.h"
#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString Company = QStringLiteral("Aldera Instruments");
const QString Product = QStringLiteral("NIVALO");
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
const char* const CaseVariable = "CORVIDA_PROGRAM_END_CASE";
const char* const RootVariable = "CORVIDA_PROGRAM_END_ROOT";

// ---- The program (run by the cases below) -------------------------------------------------

// The operator: OK to every box, No to a question about unsaved changes, the
// preset file of a file dialog. Every box is printed.
class Operator : public ui::DialogHandler {
public:
    ui::MsgBoxResult messageBox(const ui::MessageBoxRequest& request) override {
        std::printf("box: %s | %s\n", qPrintable(request.title), qPrintable(request.prompt));
        std::fflush(stdout);
        if (request.prompt.contains(QStringLiteral("save the changes")))
            return ui::vbNo;
        return ui::vbOK;
    }
    std::optional<QString> openFile(const ui::OpenFileRequest& request) override {
        return request.fileName;
    }
    std::optional<QString> saveFile(const ui::SaveFileRequest&) override { return {}; }
    std::optional<QString> chooseFolder(const ui::FolderRequest&) override { return {}; }
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Folders and settings as an installation and an earlier session leave them,
// under `root`; COM1 is the simulator's pseudo-terminal.
void UseFoldersUnder(const QString& root, const QString& device) {
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    const QString common = root + QStringLiteral("/common");
    for (const char* folder : {"EventLogs", "DarkCurrents", "StepCounts"})
        QDir().mkpath(common + u'/' + Company + u'/' + Product + u'/' + QLatin1String(folder));
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
    QDir().mkpath(root + QStringLiteral("/machine"));
    QDir().mkpath(root + QStringLiteral("/user"));
    registry::SetSettingsFile(modRegistry::HKEY_LOCAL_MACHINE,
                              root + QStringLiteral("/machine/Registry.reg"));
    registry::SetSettingsFile(modRegistry::HKEY_CURRENT_USER,
                              root + QStringLiteral("/user/Registry.reg"));
    modRegistry::CreateKey(modRegistry::HKEY_CURRENT_USER, KeyPath);
    modRegistry::SetValueUnderKey(modRegistry::HKEY_CURRENT_USER, KeyPath,
                                  QStringLiteral("Old Workbook"),
                                  root + QStringLiteral("/Saved.xls"));
    modMain::SetInstanceLockPath(root + QStringLiteral("/Corvida.lock"));
    serial::PortMap::SetDevice(1, device);
}

// How the office is lost.
enum class Loss { KilledIdle, KilledInRun, HungInRun };

Loss LossOf(const QString& name) {
    return name == QLatin1String("killed-idle")  ? Loss::KilledIdle
           : name == QLatin1String("killed-run") ? Loss::KilledInRun
                                                 : Loss::HungInRun;
}

TEST(AsProgram, Runs) {
    if (qEnvironmentVariableIsEmpty(CaseVariable))
        GTEST_SKIP() << "the program's run of a case below";
    const Loss loss = LossOf(qEnvironmentVariable(CaseVariable));
    const QString root = qEnvironmentVariable(RootVariable);

    sim::Simulator simulator{sim::Timing::Fast()};
    // The program's clock stands still while the instrument owes it an
    // answer, so that no bound of the link passes on a busy machine while an
    // answer is on its way.
    linktest::AnswerLedger ledger{simulator};
    sim::PtyServer server(ledger.Peer());
    const serial::ScopedLineOpener counted(
        ledger.Opener([&server] { return QString::fromStdString(server.devicePath()); }));
    ledger.HoldClockWhileOwed();
    UseFoldersUnder(root, QString::fromStdString(server.devicePath()));
    // The newer files of the program folder were offered already.
    modQlon::SoftlogicOffered = true;
    modQlon::FirmwareOffered = true;
    // Long enough for any call of a busy machine; a hung office is ended
    // after it (and the watchdog's probe).
    excel::StartOptions options = frmMain::OfficeStartOptions();
    options.callLimit = std::chrono::seconds(20);
    frmMain::SetOfficeStartOptions(options);

    Operator answers;
    ui::SetDialogHandler(&answers);
    // As main() does.
    ASSERT_TRUE(modMain::Main());
    SessionEnd::Install([] {
        if (MainWindow().close())
            SessionEnd::EndIfInsideAnInnerLoop([] { modMain::ReleaseInstanceLock(); });
    });

    enum class Step { ChooseProtocol, AwaitLoaded, AwaitHeld, AwaitOfficeGone, Done };
    Step step = Step::ChooseProtocol;
    qint64 office = 0;
    QTimer watch;
    watch.setInterval(5);
    std::size_t violationsTold = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Whatever the simulator records against the link's rules, a lapsed
        // hold included, is printed for the case to judge: the program ends
        // at once, with no later moment to look.
        const std::vector<std::string> violations = simulator.violations();
        for (; violationsTold < violations.size(); ++violationsTold)
            std::printf("violation: %s\n", violations[violationsTold].c_str());
        std::fflush(stdout);
        switch (step) {
        case Step::ChooseProtocol:
            if (frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible()) {
                step = Step::AwaitLoaded;
                QTimer::singleShot(0, frmOpenWorkbook::Instance().cmdOpenOldWorkbook,
                                   &QPushButton::click);
            }
            return;
        case Step::AwaitLoaded:
            if (!frmLumiTerm::IsLoaded() || !frmLumiTerm::Instance().cmdStartCancel->isEnabled())
                return;
            say("loaded");
            office = modExcel::ExcelApp->OfficeProcessId();
            if (loss == Loss::KilledIdle) {
                ::kill(static_cast<pid_t>(office), SIGKILL);
                step = Step::AwaitOfficeGone;
                return;
            }
            // Three wells; the run holds at the second one's first report.
            for (int k = 0; k < 96; ++k)
                frmNewOptions::Instance().fraSelectWells->SetSelected(k, k < 3);
            simulator.addBreakpoint(sim::Breakpoint::AtWellFirstReport({'A', 2}));
            step = Step::AwaitHeld;
            QTimer::singleShot(0, frmLumiTerm::Instance().cmdStartCancel, &QPushButton::click);
            return;
        case Step::AwaitHeld:
            if (!simulator.held())
                return;
            say("held");
            ::kill(static_cast<pid_t>(office), loss == Loss::HungInRun ? SIGSTOP : SIGKILL);
            step = Step::Done;
            simulator.release();
            return;
        case Step::AwaitOfficeGone:
            // The office's end noticed: the operator presses Start.
            if (modExcel::ExcelApp->IsRunning())
                return;
            say("office gone");
            step = Step::Done;
            QTimer::singleShot(0, frmLumiTerm::Instance().cmdStartCancel, &QPushButton::click);
            return;
        case Step::Done:
            return;
        }
    });
    watch.start();
    const int code = QApplication::exec();
    modMain::ReleaseInstanceLock();
    say("the program's event loop ended");
    std::fflush(nullptr);
    std::_Exit(code);
}

// ---- The cases ------------------------------------------------------------------------------

struct Outcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QString output;
};

Outcome RunProgram(const QString& lossCase, const QString& root) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(CaseVariable), lossCase);
    environment.insert(QLatin1String(RootVariable), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=AsProgram.Runs")});
    Outcome outcome;
    if (!program.waitForStarted(10000))
        return outcome;
    // A hung office is ended by the watchdog after its limit and probe; the
    // rest is start-up and a short run, however busy the machine.
    outcome.finished = program.waitForFinished(8 * 60 * 1000);
    if (!outcome.finished) {
        program.kill();
        program.waitForFinished(10000);
    }
    outcome.status = program.exitStatus();
    outcome.code = program.exitCode();
    outcome.output = QString::fromLocal8Bit(program.readAll());
    return outcome;
}

class ProgramEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramEnd, AnOfficeLostEndsTheProgramCleanlyAfterTellingTheOperator) {
    if (!qEnvironmentVariableIsEmpty(CaseVariable))
        GTEST_SKIP() << "the program itself";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString saved =
        QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA) + QStringLiteral("/LegalNoInjection.xls");
    ASSERT_TRUE(QFile::copy(saved, root.filePath(QStringLiteral("Saved.xls"))));

    const Outcome outcome = RunProgram(QLatin1String(GetParam()), root.path());
    const std::string output = outcome.output.toStdString();
    ASSERT_TRUE(outcome.finished) << output;
    ASSERT_TRUE(outcome.output.contains(QStringLiteral("\nloaded\n"))) << output;
    // The runs' cases lost the office while the run held at A02.
    if (QLatin1String(GetParam()).endsWith(QLatin1String("run")))
        ASSERT_TRUE(outcome.output.contains(QStringLiteral("\nheld\n"))) << output;
    std::printf("exit status %d, %s\n", outcome.code,
                outcome.status == QProcess::NormalExit ? "no signal" : "ended by a signal");
    EXPECT_EQ(outcome.status, QProcess::NormalExit) << output;
    EXPECT_EQ(outcome.code, 0) << output;
    // Told once that the program must exit, as the box says why.
    EXPECT_EQ(outcome.output.count(
                  QStringLiteral("box: This GUI must exit now. | Improper action: Excel has been "
                                 "closed.")),
              1)
        << output;
    // The instrument saw nothing against the link's rules, and its hold was
    // released in time.
    EXPECT_FALSE(outcome.output.contains(QStringLiteral("violation: "))) << output;
    // It ended at once, not through its event loop's end.
    EXPECT_FALSE(outcome.output.contains(QStringLiteral("the program's event loop ended")))
        << output;
    // The running copy's mark is gone: the next start is not refused.
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("Corvida.lock")))) << output;
}

INSTANTIATE_TEST_SUITE_P(Losses, ProgramEnd,
                         ::testing::Values("killed-idle", "killed-run", "hung-run"),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param);
                             return name.remove(u'-').toStdString();
                         });

} // namespace
