// The program's first start: from its launch to the last protocol loaded,
// in three states of the office's profile that the benchmark prepares each
// time:
//   new      no profile yet (a first start on the machine, or a removed one);
//   settled  the profile a previous run of the program left when it ended;
//   killed   the profile a run of the program left when it was killed
//            (its office went with it).
// The program is this benchmark run again as a process of its own: it
// starts as Corvida does (start procedure, main window, office, texts,
// measurement window), with its folders, settings and office profile in a
// temporary folder and no instrument (the operator works without it); at the
// start dialog the operator chooses "Open Saved Protocol", whose saved
// workbook is a protocol with two injections. Its protocol is loaded when
// the measurement window's Start button comes on. The figure is the time
// from the launch of that process to then; the program then ends as the
// operator ends it.
// Then the floor the office sets: its own start alone (process, connection,
// the program's macro library), in the same three states.
// The office runs headless unless a display is there.
// Run: build/benchmarks/bench_first_start [repetitions, default 3]
#include "app/ProgramWiring.h"
#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "excel/Application.h"
#include "protocols/frmOpenWorkbook.h"
#include "run/frmLumiTerm.h"
#include "runtime/ProgramFolder.h"
#include "serial/PortMap.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

const QString Company = QStringLiteral("Aldera Instruments");
const QString Product = QStringLiteral("NIVALO");
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
const QString Saved = QStringLiteral("Saved.xls");
// The line the program prints when its protocol is loaded, and the office
// when it has started.
const QByteArray Loaded = "loaded";
const QByteArray Started = "started";

// The operator: no instrument (Cancel in the connection's first box, which
// is working without it), the protocol not saved at the end, OK to any
// other box, the preset file of a file dialog.
class Operator : public ui::DialogHandler {
public:
    ui::MsgBoxResult messageBox(const ui::MessageBoxRequest& request) override {
        if (request.title.contains(QStringLiteral("Establish communication")))
            return ui::vbCancel;
        // The protocol is not saved at the end.
        if (request.prompt.contains(QStringLiteral("save the changes")))
            return ui::vbNo;
        std::fprintf(stderr, "box: %s | %s\n", qPrintable(request.title),
                     qPrintable(request.prompt));
        return ui::vbOK;
    }
    std::optional<QString> openFile(const ui::OpenFileRequest& request) override {
        return request.fileName;
    }
    std::optional<QString> saveFile(const ui::SaveFileRequest&) override { return {}; }
    std::optional<QString> chooseFolder(const ui::FolderRequest&) override { return {}; }
};

// The folders and settings of the program's run under `root`, as an
// installation and an earlier session leave them.
void UseFoldersUnder(const QString& root) {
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
                                  QStringLiteral("Old Workbook"), root + u'/' + Saved);
    modMain::SetInstanceLockPath(root + QStringLiteral("/Corvida.lock"));
    // No instrument on COM1.
    serial::PortMap::SetDevice(1, root + QStringLiteral("/no-such-tty"));
}

// The program, as main() starts it; prints Loaded once the saved protocol
// is loaded, then ends as the operator ends it, or stays (to be killed).
int AsProgram(QApplication& app, const QString& root, bool stay) {
    QApplication::setApplicationName(QStringLiteral("Corvida"));
    Operator answers;
    ui::SetDialogHandler(&answers);
    UseFoldersUnder(root);
    if (!modMain::Main())
        return 1;
    bool chosen = false;
    bool loaded = false;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!chosen && frmOpenWorkbook::IsLoaded() && frmOpenWorkbook::Instance().isVisible()) {
            chosen = true;
            QTimer::singleShot(0, frmOpenWorkbook::Instance().cmdOpenOldWorkbook,
                               &QPushButton::click);
            return;
        }
        if (chosen && !loaded && frmLumiTerm::IsLoaded() &&
            frmLumiTerm::Instance().cmdStartCancel->isEnabled()) {
            loaded = true;
            std::printf("%s\n", Loaded.constData());
            std::fflush(stdout);
            if (!stay)
                QTimer::singleShot(0, [] {
                    MainWindow().close();
                    QApplication::quit();
                });
        }
    });
    watch.start();
    return app.exec();
}

// The office alone, as the program starts it; prints Started, then quits it
// or stays.
int AsOffice(const QString& profile, bool stay) {
    excel::StartOptions options;
    options.profileFolder = profile;
    excel::Application office(options);
    std::printf("%s\n", Started.constData());
    std::fflush(stdout);
    if (stay)
        for (;;)
            QThread::sleep(1);
    office.Quit();
    return 0;
}

enum class State { New, Settled, Killed };
const char* Name(State s) {
    return s == State::New ? "new profile" : s == State::Settled ? "settled profile"
                                                                 : "after a killed run";
}

struct Launch {
    QString program;
    QString root;
    QString mode; // "--as-program" or "--as-office"
};

QProcessEnvironment ChildEnvironment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Launches the child and waits for its line; the time from the launch to the
// line in ms, or a negative number when it did not come.
double RunChild(const Launch& l, bool stay, QProcess& child) {
    const QByteArray expected = l.mode == QLatin1String("--as-program") ? Loaded : Started;
    QStringList arguments{l.mode, l.root};
    if (stay)
        arguments << QStringLiteral("--stay");
    child.setProcessEnvironment(ChildEnvironment(l.root));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(l.program, arguments);
    if (!child.waitForStarted(10000))
        return -1;
    QByteArray out;
    while (clock.elapsed() < 120000) {
        if (child.canReadLine() || child.waitForReadyRead(100)) {
            while (child.canReadLine()) {
                out = child.readLine().trimmed();
                if (out == expected)
                    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
        }
        if (child.state() == QProcess::NotRunning)
            return -1;
    }
    return -1;
}

void EndChild(QProcess& child, bool kill) {
    if (kill) {
        // Killed as the operator's machine kills it: its office goes with it.
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        QThread::msleep(500);
        return;
    }
    if (!child.waitForFinished(60000))
        child.kill();
    child.waitForFinished(5000);
}

void Prepare(const Launch& l, State state) {
    const QString profile = l.root + QStringLiteral("/config/Corvida/OfficeProfile");
    if (state == State::New) {
        QDir(profile).removeRecursively();
        return;
    }
    QProcess child;
    RunChild(l, state == State::Killed, child);
    EndChild(child, state == State::Killed);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Measure(const Launch& l, int repetitions) {
    for (State state : {State::New, State::Settled, State::Killed}) {
        std::vector<double> ms;
        for (int r = 0; r < repetitions; ++r) {
            Prepare(l, state);
            QProcess child;
            const double t = RunChild(l, false, child);
            EndChild(child, false);
            if (t < 0) {
                std::printf("%s %s: did not come\n", qPrintable(l.mode), Name(state));
                continue;
            }
            ms.push_back(t);
        }
        if (ms.empty())
            continue;
        std::printf("%-32s %-20s median %7.0f ms, min %7.0f ms, max %7.0f ms (%zu runs)\n",
                    l.mode == QLatin1String("--as-program") ? "launch to the protocol loaded"
                                                            : "the office's own start",
                    Name(state), Median(ms), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()), ms.size());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.value(0) == QLatin1String("--as-program")) {
        QApplication app(argc, argv);
        ProgramWiring::Install();
        return AsProgram(app, args.value(1), args.contains(QStringLiteral("--stay")));
    }
    if (args.value(0) == QLatin1String("--as-office")) {
        QApplication app(argc, argv);
        return AsOffice(args.value(1) + QStringLiteral("/config/Corvida/OfficeProfile"),
                        args.contains(QStringLiteral("--stay")));
    }
    QCoreApplication app(argc, argv);
    // Three repetitions unless a count is given; a count that is no whole
    // number of at least one measures nothing.
    int repetitions = 3;
    if (!args.isEmpty()) {
        bool number = false;
        repetitions = args.value(0).toInt(&number);
        if (!number || repetitions < 1) {
            std::fprintf(stderr, "usage: bench_first_start [repetitions, default 3]\n");
            return 2;
        }
    }
    QTemporaryDir root;
    const QString fixture = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA "/LegalTwoInjections.xls");
    if (!root.isValid() || !QFile::copy(fixture, root.filePath(Saved))) {
        std::printf("no folder for the program or no protocol %s\n", qPrintable(fixture));
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    Measure({self, root.path(), QStringLiteral("--as-program")}, repetitions);
    Measure({self, root.path(), QStringLiteral("--as-office")}, repetitions);
    return 0;
}
