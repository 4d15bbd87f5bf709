// Starting, connecting to and ending the office process.
#include "excel/Internal.h"
#include "excel/OfficeProfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <typelib/typedescription.hxx>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/exc_hlp.hxx>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace excel::detail {

using namespace css;

beans::PropertyValue prop(const char* name, const uno::Any& value) {
    beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

QString fileUrl(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

QString localPath(const QString& url) {
    return QUrl(url).toLocalFile();
}

namespace {

// The office's own settings in its profile: English number parsing and
// formula texts whatever the machine's locale, no recovery prompts, no
// start-up dialogs, macros of documents outside trusted folders refused
// (those of the program's own folders run: see the loading of a workbook).
// The same with a display and without.
struct ProfileSetting {
    const char* path;
    const char* name;
    const char* value;
};
constexpr ProfileSetting kProfileSettings[] = {
    {"/org.openoffice.Setup/L10N", "ooLocale", "en-US"},
    {"/org.openoffice.Setup/L10N", "ooSetupSystemLocale", "en-US"},
    {"/org.openoffice.Office.Linguistic/General", "DefaultLocale", "en-US"},
    {"/org.openoffice.Office.Recovery/AutoSave", "Enabled", "false"},
    {"/org.openoffice.Office.Recovery/RecoveryInfo", "Enabled", "false"},
    {"/org.openoffice.Office.Common/Misc", "FirstRun", "false"},
    {"/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false"},
    {"/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "2"},
    // Saving in Excel's format is the program's normal case, not a question:
    // what the operator saves through the office's own Save As is an Excel
    // 97-2003 workbook, which the program's file dialogs list.
    {"/org.openoffice.Office.Common/Save/Document", "WarnAlienFormat", "false"},
    {"/org.openoffice.Setup/Office/Factories/"
     "org.openoffice.Setup:Factory['com.sun.star.sheet.SpreadsheetDocument']",
     "ooSetupFactoryDefaultFilter", "MS Excel 97"},
};

QByteArray settingLine(const ProfileSetting& s) {
    return QByteArray("<item oor:path=\"") + s.path + "\"><prop oor:name=\"" + s.name +
           "\" oor:op=\"fuse\"><value>" + s.value + "</value></prop></item>";
}

// Writes the program's settings into the profile's settings file, keeping
// what the office itself stored there (window places, recent files) in a
// profile that is kept between starts.
bool writeProfileSettings(const QString& folder) {
    if (!QDir().mkpath(folder + QStringLiteral("/user")))
        return false;
    QFile file(folder + QStringLiteral("/user/registrymodifications.xcu"));
    QList<QByteArray> kept;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        for (const QByteArray& line : lines) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.startsWith("<item "))
                continue;
            bool ours = false;
            for (const auto& s : kProfileSettings)
                ours = ours || (trimmed.contains(QByteArray("oor:path=\"") + s.path + "\"") &&
                                trimmed.contains(QByteArray("<prop oor:name=\"") + s.name + "\""));
            if (!ours)
                kept.push_back(trimmed);
        }
    }
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                      "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    for (const QByteArray& line : kept)
        text += line + '\n';
    for (const auto& s : kProfileSettings)
        text += settingLine(s) + '\n';
    text += "</oor:items>\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

// The office ends with its parent, however the parent ends.
void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Restart request of a first start with a new profile.
constexpr int kOfficeRestartExitCode = 81;

// The last line of the office's own output that says something.
QString lastLineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > 4096)
        file.seek(file.size() - 4096);
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->trimmed();
    return {};
}

} // namespace

// The UNO run-time turns a caught exception into a value (as it does for
// every office call that fails) through an interface of its own, whose
// method descriptions live only while something refers to them. When two
// threads catch at once (the GUI thread's call and the watchdog's probe, as
// the connection to an office that stopped answering goes down), one may
// look its description up just as the other lets go of it, get none, and
// the run-time crashes on it. Held here for the life of the process, the
// descriptions are always there. They are never let go: a release at the
// process's end could come after the type library's own.
static void keepCaughtExceptionsConvertible() {
    try {
        throw uno::RuntimeException(); // the run-time describes its interface
    } catch (const uno::RuntimeException&) {
        (void)cppu::getCaughtException();
    }
    uno::TypeDescription thrower(rtl::OUString("cppuhelper.detail.XExceptionThrower"));
    if (!thrower.is())
        return;
    thrower.makeComplete();
    const auto* described = reinterpret_cast<typelib_InterfaceTypeDescription*>(thrower.get());
    for (sal_Int32 i = 0; i < described->nAllMembers; ++i) {
        typelib_TypeDescription* member = nullptr;
        typelib_typedescriptionreference_getDescription(&member, described->ppAllMembers[i]);
        (void)member; // the reference taken is kept
    }
}

Reference<uno::XComponentContext> LocalUnoRuntime(const QString& programFolder) {
    static Reference<uno::XComponentContext> context;
    if (!context.is()) {
        // The UNO run-time of the office's own installation.
        qputenv("URE_BOOTSTRAP",
                QByteArray("vnd.sun.star.pathname:") +
                    QFile::encodeName(programFolder + QStringLiteral("/fundamentalrc")));
        context = cppu::defaultBootstrap_InitialComponentContext();
        keepCaughtExceptionsConvertible();
    }
    return context;
}

void removeStaleProfiles(const QString& folder) {
    const QDir temp(folder);
    const qint64 self = QCoreApplication::applicationPid();
    const auto entries =
        temp.entryList({QStringLiteral("corvida-office-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const qint64 pid = name.section(QLatin1Char('-'), 2, 2).toLongLong();
        if (pid <= 0 || pid == self || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        // Offices starting side by side find the same folder: each would
        // fail on the files the other removed first and leave the folders
        // behind. The one whose rename succeeds removes it alone; the name
        // it gives marks the folder as this process's, so that it is stale
        // again should this process end before it is gone.
        const QString claimed = QStringLiteral("corvida-office-%1-removing-%2")
                                    .arg(self)
                                    .arg(name.section(QLatin1Char('-'), 2));
        if (::rename(QFile::encodeName(temp.filePath(name)).constData(),
                     QFile::encodeName(temp.filePath(claimed)).constData()) == 0)
            QDir(temp.filePath(claimed)).removeRecursively();
    }
}

void Session::start() {
    programFolder = options.officeProgramFolder.isEmpty()
                        ? QStringLiteral(CORVIDA_OFFICE_PROGRAM_DIR)
                        : options.officeProgramFolder;
    const QString binary = programFolder + QStringLiteral("/soffice.bin");
    if (!QFileInfo(binary).isExecutable())
        throw errors::officeNotStarted(
            QStringLiteral("the office is not installed (%1).").arg(binary));

    using Display = StartOptions::Display;
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                           qgetenv("QT_QPA_PLATFORM") == "offscreen";
    const bool hasDisplay = !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
    // An office installed without a user interface has no window-system
    // plug-in: it can only run headless, display or not.
    const bool canShowWindows =
        !QDir(programFolder).entryList({QStringLiteral("libvclplug_*")}, QDir::Files).isEmpty();
    headless = options.display == Display::Headless ||
               (options.display == Display::Auto && (offscreen || !hasDisplay || !canShowWindows));

    QStringList arguments = {QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                             QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                             QStringLiteral("--nofirststartwizard")};
    pipeName = QStringLiteral("corvida-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    arguments << QStringLiteral("--accept=pipe,name=%1;urp;").arg(pipeName);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (headless) {
        arguments << QStringLiteral("--headless") << QStringLiteral("--invisible");
        environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("svp"));
    } else {
        // The office's X11 drawing aborts the whole office on an asynchronous
        // X protocol error (seen on displays without a window manager): a
        // drawing glitch must not end the office and the operator's work.
        environment.insert(QStringLiteral("SAL_IGNOREXERRORS"), QStringLiteral("1"));
    }
    // Always a profile of the program's own, never the operator's: an office
    // the operator has open on that profile would take the program's office
    // over and end it.
    QString profileFolder = options.profileFolder;
    if (profileFolder.isEmpty()) {
        removeStaleProfiles(QDir::tempPath());
        profile = std::make_unique<QTemporaryDir>(
            QDir::tempPath() +
            QStringLiteral("/corvida-office-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
        if (!profile->isValid())
            throw errors::officeNotStarted(QStringLiteral("no temporary folder for its profile."));
        profileFolder = profile->path();
    }
    profilePath = QDir(profileFolder).absolutePath();
    if (!writeProfileSettings(profilePath))
        throw errors::officeNotStarted(
            QStringLiteral("cannot prepare its profile (%1).").arg(profilePath));
    arguments << QStringLiteral("-env:UserInstallation=%1").arg(fileUrl(profilePath));

    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    // This start's output only: a kept profile keeps the file.
    const QString outputFile = QDir(profilePath).filePath(QStringLiteral("office-output.txt"));
    QFile::remove(outputFile);
    auto launch = [&] {
        process = std::make_unique<QProcess>();
        process->setProgram(binary);
        process->setArguments(arguments);
        process->setProcessEnvironment(environment);
        // The office's own output goes into its profile: a start that fails
        // says what the office said.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(outputFile, QIODevice::Append);
        process->setChildProcessModifier(dieWithParent);
        process->start();
        if (!process->waitForStarted(10000))
            throw errors::officeNotStarted(process->errorString());
    };
    launch();

    Reference<uno::XComponentContext> local;
    try {
        local = LocalUnoRuntime(programFolder);
    } catch (const uno::Exception& e) {
        stop(false);
        throw errors::officeNotStarted(QStringLiteral("no UNO run-time: %1").arg(q(e.Message)));
    }
    // The connection's bridge is the session's own: when the office is gone
    // it is disposed before anything of the office is let go, so that no
    // reference is released through a dead connection.
    const Reference<connection::XConnector> connector = connection::Connector::create(local);
    const Reference<bridge::XBridgeFactory2> bridges = bridge::BridgeFactory::create(local);
    const rtl::OUString description = u(QStringLiteral("pipe,name=%1").arg(pipeName));
    int restarts = 0;
    int relaunches = 0;
    for (;;) {
        try {
            const Reference<connection::XConnection> connection = connector->connect(description);
            const Reference<bridge::XBridge> urp =
                bridges->createBridge(rtl::OUString(), "urp", connection, nullptr);
            bridge.set(urp, UNO_QUERY_THROW);
            context.set(urp->getInstance("StarOffice.ComponentContext"), UNO_QUERY_THROW);
            break;
        } catch (const connection::NoConnectException&) {
            dropBridge();
        } catch (const uno::Exception& e) {
            stop(false);
            throw errors::officeNotStarted(q(e.Message));
        }
        // Waiting here also lets QProcess notice an office that ended.
        if (process->waitForFinished(50) || process->state() == QProcess::NotRunning) {
            if (process->exitCode() == kOfficeRestartExitCode && restarts++ < 2) {
                launch();
                continue;
            }
            // An office that cannot reach the display at the moment (a
            // loaded display server refusing a connection) ends at once with
            // code 0: it is given two more tries a second apart.
            if (process->exitCode() == 0 && relaunches++ < 2 &&
                std::chrono::steady_clock::now() + std::chrono::seconds(1) < deadline) {
                QThread::sleep(1);
                launch();
                continue;
            }
            const int code = process->exitCode();
            const QString said = lastLineOf(outputFile);
            stop(false);
            throw errors::officeNotStarted(
                said.isEmpty()
                    ? QStringLiteral("the office ended at once (exit code %1).").arg(code)
                    : QStringLiteral("the office ended at once (exit code %1): %2").arg(code).arg(said));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop(false);
            throw errors::officeNotStarted(QStringLiteral("the office did not answer within %1 s.")
                                               .arg(options.startTimeout.count() / 1000.0));
        }
    }
    factory = context->getServiceManager();
    desktop = frame::Desktop::create(context);
    running = true;
    if (options.callLimit.count() > 0) {
        std::weak_ptr<Session> weak = weak_from_this();
        watchdog = std::make_unique<Watchdog>(
            options.callLimit, process->processId(), context, [weak](const QString& why) {
                // Told on the GUI thread once the blocked call has returned.
                if (auto s = weak.lock(); s && s->app)
                    QMetaObject::invokeMethod(
                        s->app,
                        [app = s->app, why] {
                            if (app)
                                emit app->OfficeStoppedAnswering(why);
                        },
                        Qt::QueuedConnection);
            });
    }
    guardTermination();
    loadMacroLibrary();
}

void Session::dropBridge() {
    const Reference<lang::XComponent> urp = std::exchange(bridge, {});
    if (!urp.is())
        return;
    try {
        urp->dispose();
    } catch (...) {
        // Disposed already by its own end.
    }
}

void Session::officeGone() {
    running = false;
    // Only the GUI thread lets go; a bridge thread that finds the office gone
    // leaves it to the GUI thread's next call.
    if (QThread::currentThreadId() == guiThread)
        letGoOfOffice();
    if (watchdog && watchdog->fired())
        reapEndedOffice();
}

void Session::letGoOfOffice() {
    dropBridge();
    // The workbooks' references are let go now, on the GUI thread, while
    // the run-time that would carry their release still stands.
    std::vector<std::shared_ptr<Book>> referred;
    {
        std::lock_guard lock(booksMutex);
        for (const auto& w : everyBook)
            if (auto b = w.lock())
                referred.push_back(b);
        everyBook.clear();
        books.clear();
        activation.clear();
    }
    clipboard.reset();
    for (const auto& b : referred)
        b->cutLoose();
}

void Session::stop(bool gracefully) {
    running = false;
    quitting = true;
    // An office that stopped answering was ended already: nothing to ask it.
    if (watchdog && watchdog->fired())
        gracefully = false;
    if (gracefully && desktop.is())
        terminateOffice(); // one that refuses now is ended below
    letGoOfOffice();
    desktop.clear();
    factory.clear();
    context.clear();
    if (process) {
        if (process->state() != QProcess::NotRunning &&
            !process->waitForFinished(gracefully ? 10000 : 0)) {
            process->kill();
            process->waitForFinished(5000);
        }
        process.reset();
    }
    watchdog.reset();
    profile.reset();
}

void Session::reapEndedOffice() {
    // Only the thread that started the process may wait for it; killed, it
    // ends at once.
    if (process && process->thread() == QThread::currentThread() &&
        process->state() != QProcess::NotRunning)
        process->waitForFinished(5000);
}

static std::atomic<long long> officeCallsMade{0};

OfficeCall::OfficeCall(Session& session) : m_session(session) {
    ++officeCallsMade;
    // The office's references are let go where the failed call unwinds
    // (rethrowAsExcelError), never here, inside a caller's walk over them.
    if (session.watchdog && session.watchdog->fired())
        session.running = false;
    if (!session.running)
        throw errors::officeGone();
    if (QThread::currentThreadId() == session.guiThread) {
        if (session.answeringOperator)
            throw errors::answeringOperator();
        ++session.guiInOfficeCall;
        m_counted = true;
        m_watch.emplace(session);
    }
}

OfficeCall::~OfficeCall() {
    m_watch.reset();
    if (m_counted)
        --m_session.guiInOfficeCall;
}

void rethrowAsExcelError(Session& session) {
    if (session.watchdog && session.watchdog->fired()) {
        // The call came back only because the watchdog ended the office.
        session.officeGone();
        throw errors::stoppedAnswering();
    }
    try {
        throw;
    } catch (const lang::DisposedException&) {
        // A workbook the office closed meanwhile is disposed of too; only a
        // connection that went down means the office is gone.
        if (session.desktop.is()) {
            try {
                session.desktop->getCurrentComponent();
                throw errors::objectRequired();
            } catch (const uno::RuntimeException&) {
            }
        }
        session.officeGone();
        throw errors::officeGone();
    } catch (const uno::Exception& e) {
        throw ExcelError(errApplicationDefined, q(e.Message).isEmpty()
                                                    ? errors::applicationDefined().description()
                                                    : q(e.Message));
    }
}

} // namespace excel::detail

long long excel::OfficeCallsMade() {
    return excel::detail::officeCallsMade.load();
}
