// The Help menu's windows and the Tools-menu unlock, with the texts of the
// shipped translations workbook: the About box (not connected, and connected
// to the simulator on a pseudo-terminal), the user's-manual window over
// program folders of the test's own, the shipped manual itself, and the
// unlock with the shipped and stored pass phrases.

#include "core/PassPhrase.h"
#include "core/RegistryStore.h"
#include "core/frmEnableToolsMenu.h"
#include "core/frmMain.h"
#include "core/frmNewAbout.h"
#include "core/frmUsersManual.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modMain.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Range.h"
#include "excel/Worksheet.h"
#include "LinkTestSupport.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "runtime/ProgramFolder.h"
#include "serial/PortMap.h"
#include "simulator/ParameterStore.h"
#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"
#include "support/OfficeFixture.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString Company = QStringLiteral("Aldera Instruments");
const QString Product = QStringLiteral("NIVALO");
const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
const QString ShippedProgram = QStringLiteral(CORVIDA_PROGRAM_DIR);

void copyFile(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    // QFile::copy does not overwrite, so a file left from an earlier round has to go first. The
    // result of the removal is not looked at, because a missing target is the usual case.
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
}

// The file is closed when the QFile goes out of scope, so the bytes are on disk before the caller
// builds the window that reads them. Missing parent folders are made on the way.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs `look` on the window of type W that the main window opens modally,
// once it is up; closes it afterwards if `look` left it open.
template <class W> void whileOpen(frmMain& main, std::function<void(W&)> look) {
    // Call this before the action that opens the window: the action's modal loop blocks the
    // caller, and the zero timer fires inside that loop. The function is copied into the timer,
    // but whatever it holds by reference must live until the window has closed.
    QTimer::singleShot(0, &main, [&main, look] {
        // The window is looked up among the main window's children, so it must have been given the
        // main window as its parent. If none is found, the assertion leaves the lambda and `look`
        // never runs, which is why some callers keep a flag.
        W* window = main.findChild<W*>();
        ASSERT_NE(window, nullptr);
        look(*window);
        // A window left open would keep its modal loop running and the test would never get back
        // from the action.
        if (window->isVisible())
            window->reject();
    });
}

// The shipped translations workbook in a real office; the program folder, the
// data folder and the machine's settings in folders of the test's own.
class HelpWindowTest : public testsupport::OfficeTest {
protected:
    void SetUp() override {
        // A path that would end the program is turned into a failure of the running test, so the
        // test process and its remaining tests go on.
        modMain::SetEndAtOnceHandler([] { ADD_FAILURE() << "the program would have ended"; });
        modExcel::ExcelApp = &app();
        // The program path decides where the translations are loaded from, so it names the shipped
        // folder for Initialize() alone. Afterwards it points at an empty folder, and each test
        // chooses which pictures and manuals the windows find there.
        basic::SetAppPath(ShippedProgram);
        ASSERT_TRUE(modXlate::Initialize());
        programFolder = root.filePath(QStringLiteral("program"));
        QDir().mkpath(programFolder);
        basic::SetAppPath(programFolder);

        const QString common = root.filePath(QStringLiteral("common"));
        // The same path is spelled out again for logFile below; the two must stay alike, or
        // logText() reads a file that nobody writes.
        QDir().mkpath(common + u'/' + Company + u'/' + Product + QStringLiteral("/EventLogs"));
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
        // The suffix and the log path outlive a test, so values left by an earlier one are cleared
        // before the log is set up in the new folder.
        modShell::EventLogSuffix.clear();
        modLog::LogPath.clear();
        ASSERT_TRUE(modLog::Initialize(Company, Product));
        logFile =
            common + u'/' + Company + u'/' + Product + QStringLiteral("/EventLogs/Corvida.txt");

        // The machine's settings go to a file in the temporary folder, so a pass phrase stored by
        // one test reaches neither the real machine nor the next test.
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE,
                                  root.filePath(QStringLiteral("Machine.reg")));
        previousKeyPath = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = KeyPath;
        ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
        modQlon::Connected = false;
    }

    // Puts back the process-wide state that SetUp() changed. The translations are closed while
    // ExcelApp still points at the office, since their workbook is open in it, and the base class
    // comes last.
    void TearDown() override {
        modQlon::Connected = false;
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        modXlate::RegistryKeyPath = previousKeyPath;
        modLog::LogPath.clear();
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        modXlate::Close();
        basic::SetAppPath(ShippedProgram);
        modMain::SetEndAtOnceHandler({});
        modExcel::ExcelApp = nullptr;
        OfficeTest::TearDown();
    }

    // The text of a key of the shipped translations.
    static QString text(const QString& block, const QString& key) {
        // The lookup works on the selected block, so the order is select, initialize, read, end.
        // The text is kept in a local because the block is ended before it is returned.
        modXlate::SelectBlock(block);
        modXlate::InitializeBlock();
        const QString found = modXlate::Text(key);
        modXlate::EndBlock();
        return found;
    }

    // The log is read anew at each call, so entries made while a window is open can be seen at
    // once. A log that cannot be opened gives an empty text.
    QString logText() const {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString program(const QString& relative) const { return programFolder + u'/' + relative; }

    // The folder and all in it are deleted with the fixture, after TearDown(), so nothing a test
    // writes here is found by the next one.
    QTemporaryDir root;
    QString programFolder;
    QString logFile;
    QString previousKeyPath;
    // Stands in for the operator at message boxes and file dialogs. Answers are queued before the
    // step that asks for them, and what was asked can be read afterwards.
    testsupport::ScriptedDialogs dialogs;
};

// ---- About ------------------------------------------------------------------

class AboutTest : public HelpWindowTest {
protected:
    // A failed ASSERT leaves the test body at once and skips the lines after it; a destructor
    // still runs then, so later tests do not inherit a fast or stopped clock.
    struct ClockBackAtTheEnd {
        ~ClockBackAtTheEnd() { basic::Clock::Reset(); }
    };
    // The About box as Help > About opens it.
    void openAbout(frmMain& main, std::function<void(frmNewAbout&)> look) {
        // The look has to be scheduled before the action is triggered, as trigger() comes back
        // only when the box has been closed.
        whileOpen<frmNewAbout>(main, std::move(look));
        main.mnuHelpNewAbout->trigger();
    }
};

TEST_F(AboutTest, NotConnectedShowsOnlyTheProgram) {
    copyFile(ShippedProgram + QStringLiteral("/Icon.ico"), program(QStringLiteral("Icon.ico")));
    copyFile(ShippedProgram + QStringLiteral("/BusinessCard.bmp"),
             program(QStringLiteral("BusinessCard.bmp")));
    frmMain main;
    main.setGeometry(100, 80, 900, 120);
    // The checks sit in a callback, and a callback that never ran would leave them all unmade
    // without a failure of their own; the flag is tested after the box has closed.
    bool looked = false;
    openAbout(main, [&](frmNewAbout& about) {
        looked = true;
        EXPECT_TRUE(about.isModal());
        EXPECT_TRUE(about.fraGUIsoftware.isVisible());
        EXPECT_FALSE(about.fraLuminometer.isVisible());
        EXPECT_EQ(about.lblVersion.text(),
                  text("frmNewAbout", "sVersion") + QStringLiteral(" 1.0.0"));
        // The folder and the executable's name, with " \" between them.
        EXPECT_EQ(about.lblPath.text(),
                  text("frmNewAbout", "sPath") + u' ' + programFolder + QStringLiteral(" \\") +
                      QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
        EXPECT_FALSE(about.imgIcon.pixmap().isNull());
        EXPECT_FALSE(about.picBusinessCard.pixmap().isNull());
        EXPECT_FALSE(about.windowIcon().isNull());
        // Centred on the main window.
        EXPECT_NEAR(about.frameGeometry().center().x(), main.frameGeometry().center().x(), 2);
        // Here the box is measured without its frame and the main window with it. A title bar
        // shifts one centre against the other, hence the wider tolerance than for the horizontal
        // centre.
        EXPECT_NEAR(about.geometry().center().y(), main.frameGeometry().center().y(), 30);
        // OK closes the box itself, so whileOpen() finds it hidden and does not reject it as well.
        about.cmdOK.click();
        EXPECT_FALSE(about.isVisible());
    });
    EXPECT_TRUE(looked);
}

TEST_F(AboutTest, CentredOnTheMainWindowStripYetOnTheScreen) {
    frmMain main;
    // The strip is 40 pixels high at the top edge, so its centre lies near y = 20. A box 300 high
    // and centred there would start at about -130; the top of the screen has to win over the
    // centring. The boxes are not shown, so their places must be settled by the constructors.
    main.setGeometry(0, 0, 700, 40);
    frmNewAbout about(std::nullopt, &main);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(about.x() + about.width() / 2, main.frameGeometry().center().x(), 2);
    EXPECT_EQ(about.y(), screen.top());
    // The unlock dialog needs an action to work on; a bare one will do, as no phrase is entered
    // here.
    QAction tools;
    frmEnableToolsMenu unlock(&tools, &main);
    EXPECT_NEAR(unlock.x() + unlock.width() / 2, main.frameGeometry().center().x(), 2);
    EXPECT_GE(unlock.y(), screen.top());
}

TEST_F(AboutTest, MissingPicturesLeaveTheirPlacesEmpty) {
    struct Case {
        const char* present;
        bool icon;
        bool card;
    };
    // The first and third rows do not go without a business card: they get a file that begins with
    // BM like a bitmap but holds no picture. Only the second row has a good card, and there the
    // icon is missing.
    const Case cases[] = {
        {"Icon.ico", true, false}, {"BusinessCard.bmp", false, true}, {nullptr, false, false}};
    for (const Case& c : cases) {
        // The rounds share one program folder, so the icon copied in the first round would still
        // be found in the second and third.
        QFile::remove(program(QStringLiteral("Icon.ico")));
        QFile::remove(program(QStringLiteral("BusinessCard.bmp")));
        if (c.present)
            copyFile(ShippedProgram + u'/' + QString::fromLatin1(c.present),
                     program(QString::fromLatin1(c.present)));
        // A damaged picture is as good as none.
        if (!c.card)
            writeFile(program(QStringLiteral("BusinessCard.bmp")), "BM not a picture");
        frmNewAbout about(std::nullopt);
        EXPECT_EQ(!about.imgIcon.pixmap().isNull(), c.icon) << (c.present ? c.present : "none");
        EXPECT_EQ(!about.picBusinessCard.pixmap().isNull(), c.card)
            << (c.present ? c.present : "none");
        EXPECT_FALSE(about.lblVersion.text().isEmpty());
    }
    // A missing or damaged picture is put up with silently and leaves no error in the log.
    EXPECT_FALSE(logText().contains(QStringLiteral("ERROR")));
}

TEST_F(AboutTest, ConnectedToTheSimulatorOnPort3ShowsTheInstrument) {
    // The parts are stacked: the simulator answers, the ledger passes the traffic on and keeps
    // count of what is owed, and the server offers the ledger's peer as a serial device. Each
    // refers to the one before it, so the order of declaration also gives the right order of
    // destruction.
    sim::Simulator simulator{sim::Timing::Fast()};
    simulator.setParameter(sim::SerialNumberParameter, sim::TextWord("Q417"));
    linktest::AnswerLedger ledger{simulator};
    sim::PtyServer server(ledger.Peer());
    serial::PortMap::SetDevice(3, QString::fromStdString(server.devicePath()));
    const serial::ScopedLineOpener counted(
        ledger.Opener([&server] { return QString::fromStdString(server.devicePath()); }));
    // The clock runs fast, and stands still while the instrument owes the
    // program an answer, however busy the machine; it is back at real time
    // however the case ends, before the ledger goes.
    const ClockBackAtTheEnd clockBack;
    ledger.HoldClockWhileOwed();
    frmMain main;
    // The number must be the one mapped to the pseudo-terminal above; it comes back as the "3:" at
    // the end of the frame's title.
    main.comPort.SetCommPort(3);
    main.comPort.SetSettings(QStringLiteral("9600,n,8,1"));
    main.comPort.SetPortOpen(true);
    basic::Clock::SetSpeed(10.0);
    modQlon::EnsureHostId();
    // The identity check reads the instrument's identity into the link's state.
    ASSERT_TRUE(modQlon::ConnectionIsOK());
    // Only the identity check has been run here, so the flag that tells the program it is
    // connected is set by hand.
    modQlon::Connected = true;

    bool looked = false;
    openAbout(main, [&](frmNewAbout& about) {
        looked = true;
        EXPECT_TRUE(about.fraLuminometer.isVisible());
        EXPECT_EQ(about.fraLuminometer.title(),
                  text("frmNewAbout", "sThisLuminometer") + QStringLiteral("3:"));
        // Each label shows its translated caption, a space and the value read over the line. The
        // serial number was set on the simulator above; the other values are the ones the
        // simulator reports unasked.
        const std::pair<QLabel*, QString> labels[] = {
            {&about.lblSerialNumber,
             text("frmNewAbout", "sSerialNumber") + QStringLiteral(" Q417")},
            {&about.lblBoardRevision, text("frmNewAbout", "sBoardRevision") + QStringLiteral(" C")},
            {&about.lblSoftLogicRevision,
             text("frmNewAbout", "sSoftLogicRevision") + QStringLiteral(" 0.2.01")},
            {&about.lblFirmwareRevision,
             text("frmNewAbout", "sFirmwareRevision") + QStringLiteral(" 0.3.0f")},
            {&about.lblBootstrapRevision,
             text("frmNewAbout", "sBootstrapRevision") + QStringLiteral(" 0.1.00")},
        };
        for (const auto& [label, expected] : labels)
            EXPECT_EQ(label->text(), expected) << label->objectName().toStdString();
    });
    EXPECT_TRUE(looked);
    // The farewell goes out while the port is still open. Only then is the link's state dropped
    // and the port closed, and the port number is changed back after the closing, just as it was
    // set before the opening.
    modQlon::Goodbye();
    modQlon::ForgetConnection();
    main.comPort.SetPortOpen(false);
    main.comPort.SetCommPort(1);
    basic::Clock::Reset();
}

// ---- The user's manual ---------------------------------------------------------

TEST_F(HelpWindowTest, ManualWindowOverProgramFolders) {
    const QString manualName = QStringLiteral("Corvida User Manual.html");
    // Manual means the viewer is up; the other two mean the small frame is up instead, with the
    // one label that fits the reason.
    enum class Shows { Manual, CannotFind, CannotShow };
    struct Case {
        const char* name;
        std::function<void(const QString& support)> prepare;
        bool asked;                  // the file dialog opens with the manual preset
        std::optional<QString> pick; // relative to the support folder
        Shows shows;
    };
    const auto html = [](const QString& support) {
        writeFile(
            support + QStringLiteral("/Corvida User Manual.html"),
            "<html><body><h1 id=\"top\">Operator's book</h1><p>Start here.</p></body></html>");
    };
    // The rows follow the window's decisions. Without a folder or a matching name no dialog opens,
    // and the file cannot be found. Once a manual is found the dialog opens, and cancelling it,
    // picking a PDF or picking a file that does not exist ends in "cannot show". A plain text file
    // is shown like the manual.
    const Case cases[] = {
        {"no support folder", [](const QString&) {}, false, std::nullopt, Shows::CannotFind},
        {"no matching file",
         [](const QString& support) {
             writeFile(support + QStringLiteral("/Read me.html"), "<p>x</p>");
         },
         false, std::nullopt, Shows::CannotFind},
        {"dialog cancelled", html, true, std::nullopt, Shows::CannotShow},
        {"manual confirmed", html, true, manualName, Shows::Manual},
        {"another file picked",
         [&](const QString& support) {
             html(support);
             writeFile(support + QStringLiteral("/Notes.txt"), "Plain notes for the operator.\n");
         },
         true, QStringLiteral("Notes.txt"), Shows::Manual},
        {"a PDF picked",
         [&](const QString& support) {
             html(support);
             writeFile(support + QStringLiteral("/Service.pdf"),
                       "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n");
         },
         true, QStringLiteral("Service.pdf"), Shows::CannotShow},
        {"the picked file is gone", html, true, QStringLiteral("Gone User Manual.html"),
         Shows::CannotShow},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the support folder, which is what the first case needs and what
        // keeps Notes.txt or Service.pdf from reaching a later one.
        QDir(program(QStringLiteral("User Support"))).removeRecursively();
        const QString support = program(QStringLiteral("User Support"));
        c.prepare(support);
        // A new set of scripted dialogs for each case, so the number of requests checked below
        // starts from zero.
        testsupport::ScriptedDialogs scripted;
        if (c.asked)
            scripted.answerFileDialog(c.pick ? std::optional<QString>(support + u'/' + *c.pick)
                                             : std::nullopt);

        // The constructor does the whole work: it looks for the manual, asks for the file and
        // loads it. The answer must therefore be queued before this line.
        frmUsersManual manual;
        // An assertion and not an expectation, because front() on an empty list below would be
        // undefined.
        ASSERT_EQ(scripted.openFileRequests().size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const ui::OpenFileRequest& request = scripted.openFileRequests().front();
            EXPECT_EQ(request.title, text("frmUsersManual", "dlgOpen.DialogTitle"));
            EXPECT_EQ(request.initialFolder, support);
            EXPECT_EQ(request.fileName, manualName);
        }
        const bool shown = c.shows == Shows::Manual;
        // The window is never shown here, so isVisible() would be false for all its parts;
        // isHidden() tells which of them were hidden on purpose.
        EXPECT_EQ(!manual.pdfViewer.isHidden(), shown);
        EXPECT_EQ(!manual.fraCancelMePlease.isHidden(), !shown);
        if (shown) {
            // With a screen of 1920 by 1080 this gives (28800 - 100) / 15 = 1913 by (16200 - 550)
            // / 15 = 1043, and a viewer of 1910 by 1017. The divisions drop the remainder:
            // shortened to the width less 100 / 15, the first would give 1914.
            EXPECT_EQ(manual.geometry(),
                      QRect(screen.left() + 3, screen.top() + 3, (screen.width() * 15 - 100) / 15,
                            (screen.height() * 15 - 550) / 15));
            EXPECT_EQ(manual.pdfViewer.size(), QSize(manual.width() - 3, manual.height() - 26));
            EXPECT_FALSE(manual.pdfViewer.toPlainText().isEmpty());
        } else {
            // Both labels are checked in both cases, so the frame may not give two reasons at
            // once.
            EXPECT_EQ(!manual.lblCannotFindFile.isHidden(), c.shows == Shows::CannotFind);
            EXPECT_EQ(!manual.lblCannotShowManual.isHidden(), c.shows == Shows::CannotShow);
            // The limits lie just below the size used for a manual: on a screen of 1920 by 1080
            // they are 1910 and 1040 against 1913 and 1043. A window that kept the large size
            // around the small frame would fail.
            EXPECT_LT(manual.width(), screen.width() - 10);
            EXPECT_LT(manual.height(), screen.height() - 40);
        }
    }
    EXPECT_FALSE(logText().contains(QStringLiteral("ERROR")));
}

TEST_F(HelpWindowTest, HelpUserSupportLogsAndShowsTheShippedManual) {
    copyFile(ShippedProgram + QStringLiteral("/User Support/Corvida User Manual.html"),
             program(QStringLiteral("User Support/Corvida User Manual.html")));
    const QString support = program(QStringLiteral("User Support"));
    // The window asks for the file while it is being built, so the answer is queued before the
    // menu entry is triggered.
    dialogs.answerFileDialog(support + QStringLiteral("/Corvida User Manual.html"));
    frmMain main;
    bool looked = false;
    whileOpen<frmUsersManual>(main, [&](frmUsersManual& manual) {
        looked = true;
        EXPECT_TRUE(manual.isModal());
        EXPECT_TRUE(manual.pdfViewer.isVisible());
        EXPECT_FALSE(manual.fraCancelMePlease.isVisible());
        EXPECT_EQ(manual.windowTitle(), text("frmUsersManual", "Me.Caption"));
        EXPECT_TRUE(manual.pdfViewer.toPlainText().contains(QStringLiteral("Contents")));
        // Entered after the window was asked for, before it showed.
        EXPECT_TRUE(logText().contains(QStringLiteral("; Start display of the user's manual")));
    });
    main.mnuHelpSupport->trigger();
    EXPECT_TRUE(looked);
    // Counted after the window has closed, so a second entry made on closing would be noticed too.
    EXPECT_EQ(logText().count(QStringLiteral("Start display of the user's manual")), 1);
}

// ---- The shipped manual ---------------------------------------------------------

TEST(ShippedManual, EveryLinkAndPictureResolvesAndTheMenusAreWordedAsTheProgramShowsThem) {
    const QString folder = ShippedProgram + QStringLiteral("/User Support");
    // FindManual() gives the bare file name, not a path. The name is pinned here because the lines
    // below open that very file.
    ASSERT_EQ(frmUsersManual::FindManual(folder), QStringLiteral("Corvida User Manual.html"));
    QFile file(folder + QStringLiteral("/Corvida User Manual.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());

    // All anchors are gathered before any link is checked, since a table of contents points
    // forward to places further down. An id and a name attribute both count as an anchor.
    QSet<QString> ids;
    for (const auto& match :
         QRegularExpression(QStringLiteral("\\b(?:id|name)=\"([^\"]+)\"")).globalMatch(html))
        ids.insert(match.captured(1));
    int internal = 0;
    for (const auto& match :
         QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(html)) {
        const QString target = match.captured(1);
        // A link such as "#top" is looked up as "top" among the anchors. Web and mail addresses
        // are passed over, and any other target must be a file beside the manual.
        if (target.startsWith(u'#')) {
            ++internal;
            EXPECT_TRUE(ids.contains(target.mid(1))) << target.toStdString();
        } else if (!target.contains(QStringLiteral("://")) &&
                   !target.startsWith(QStringLiteral("mailto:"))) {
            EXPECT_TRUE(QFileInfo::exists(folder + u'/' + target)) << target.toStdString();
        }
    }
    // A pattern that no longer matched would leave the loop without a single check; the minimum
    // makes that a failure.
    EXPECT_GE(internal, 10);
    for (const auto& match :
         QRegularExpression(QStringLiteral("<img[^>]*src=\"([^\"]+)\"")).globalMatch(html))
        EXPECT_TRUE(QFileInfo::exists(folder + u'/' + match.captured(1)))
            << match.captured(1).toStdString();

    // The menus and their entries as block "frmMain" words them, without
    // their access-key marks.
    QFile source(QStringLiteral(CORVIDA_SOURCE_DIR "/data/workbooks/Translations.workbook"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The workbook's source is plain text in which a "sheet" line starts a sheet and the rows
    // after it belong to it, so the flag holds from one sheet line to the next.
    bool inMain = false;
    int named = 0;
    // The manual writes ampersands and apostrophes as entities, while the captions hold the plain
    // characters. The decoding is done on a copy.
    const QString plain = QString(html)
                              .replace(QStringLiteral("&amp;"), QStringLiteral("&"))
                              .replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    for (const QString& line : QString::fromUtf8(source.readAll()).split(u'\n')) {
        if (line.startsWith(QLatin1String("sheet ")))
            inMain = line.mid(6).trimmed() == QLatin1String("frmMain");
        // Takes the key from column A and the text beside it, and only for keys that begin with
        // "mnu". A row A5 "mnuFile" | "&File" would give mnuFile and &File, and the latter is
        // looked for as File.
        const QRegularExpressionMatch row =
            QRegularExpression(QStringLiteral("^row A\\d+ \"(mnu[A-Za-z]+)\" \\| \"([^\"]+)\""))
                .match(line);
        // The entry named here is left out of the comparison, so the manual need not mention it
        // and it does not count towards the total.
        if (!inMain || !row.hasMatch() ||
            row.captured(1) == QLatin1String("mnuToolsCenterOpticsOverWell"))
            continue;
        const QString words = row.captured(2).remove(u'&');
        EXPECT_TRUE(plain.contains(words))
            << row.captured(1).toStdString() << ": " << words.toStdString();
        ++named;
    }
    // An exact count, so a change in the row format cannot empty the loop unnoticed. A menu entry
    // added to or taken from the block changes this number.
    EXPECT_EQ(named, 30);
}

// ---- Texts ------------------------------------------------------------------------

TEST_F(HelpWindowTest, EveryKeyOfTheThreeBlocksReachesItsControl) {
    copyFile(ShippedProgram + QStringLiteral("/Icon.ico"), program(QStringLiteral("Icon.ico")));
    // The identity is handed over directly, so the instrument's frame is filled without a
    // simulator or a connection.
    frmNewAbout about(LuminometerIdentity{5, "Q417", "C", "0.2.01", "0.3.0f", "0.1.00"});
    // The values are cut off so that the bare captions remain: " Q417" is 5 characters, " C" is 2,
    // " 0.2.01" is 7 and the port's "5:" is 2. Path and version vary, so only the first word is
    // taken there, which works as long as those captions are single words.
    const std::pair<QString, QString> aboutTexts[] = {
        {"Me.Caption", about.windowTitle()},
        {"fraGUIsoftware.Caption", about.fraGUIsoftware.title()},
        {"sCopyright", about.lblCopyright.text()},
        {"cmdOK", about.cmdOK.text()},
        {"sPath", about.lblPath.text().section(u' ', 0, 0)},
        {"sVersion", about.lblVersion.text().section(u' ', 0, 0)},
        {"sThisLuminometer", about.fraLuminometer.title().chopped(2)},
        {"sSerialNumber", about.lblSerialNumber.text().chopped(5)},
        {"sBoardRevision", about.lblBoardRevision.text().chopped(2)},
        {"sSoftLogicRevision", about.lblSoftLogicRevision.text().chopped(7)},
        {"sFirmwareRevision", about.lblFirmwareRevision.text().chopped(7)},
        {"sBootstrapRevision", about.lblBootstrapRevision.text().chopped(7)},
    };
    for (const auto& [key, shown] : aboutTexts) {
        // A key missing from the block gives an empty text on both sides, and the comparison below
        // alone would accept that.
        EXPECT_FALSE(text("frmNewAbout", key).isEmpty()) << key.toStdString();
        EXPECT_EQ(shown, text("frmNewAbout", key)) << key.toStdString();
    }

    frmUsersManual manual; // no support folder: the frame
    const std::pair<QString, QString> manualTexts[] = {
        {"Me.Caption", manual.windowTitle()},
        {"lblCannotFindFile", manual.lblCannotFindFile.text()},
        {"lblCannotShowManual", manual.lblCannotShowManual.text()},
        {"cmdExit", manual.cmdExit.text()},
        {"dlgOpen.DialogTitle", manual.dlgOpenDialogTitle},
    };
    for (const auto& [key, shown] : manualTexts) {
        EXPECT_FALSE(text("frmUsersManual", key).isEmpty()) << key.toStdString();
        EXPECT_EQ(shown, text("frmUsersManual", key)) << key.toStdString();
    }

    QAction tools;
    frmEnableToolsMenu unlock(&tools);
    // Key and control do not always share a name: the text of "cmdOK" belongs to
    // cmdEnterNewPassword. The last two are not on the dialog but are the prompt and title of its
    // message box.
    const std::pair<QString, QString> unlockTexts[] = {
        {"Me.Caption", unlock.windowTitle()},
        {"lblEnterNewPassword", unlock.lblEnterNewPassword.text()},
        {"lblPassword", unlock.lblPassword.text()},
        {"cmdCancel", unlock.cmdCancel.text()},
        {"cmdOK", unlock.cmdEnterNewPassword.text()},
        {"sWrongPassword", unlock.sWrongPassword},
        {"sPasswordError", unlock.sPasswordError},
    };
    for (const auto& [key, shown] : unlockTexts) {
        EXPECT_FALSE(text("frmEnableToolsMenu", key).isEmpty()) << key.toStdString();
        EXPECT_EQ(shown, text("frmEnableToolsMenu", key)) << key.toStdString();
    }
}

TEST_F(HelpWindowTest, AKeyMissingFromItsBlockGivesAnEmptyCaption) {
    // A copy of the shipped translations whose About block lacks "cmdOK" and
    // whose unlock block lacks "lblPassword".
    const QString copies = root.filePath(QStringLiteral("translations"));
    QDir().mkpath(copies);
    copyFile(ShippedProgram + QStringLiteral("/KeyChain.txt"),
             copies + QStringLiteral("/KeyChain.txt"));
    // The shipped workbook, open under the same name, goes first.
    excel::Workbook shipped = app().Workbooks().Item(modXlate::TranslationsWorkbookName);
    // Excel does not hold two open workbooks of the same name, even from different folders. The
    // handle was fetched beforehand, so the workbook can still be closed after modXlate has let go
    // of it.
    modXlate::Close();
    shipped.Close(false);
    {
        // Edited in a copy: other test programs read the shipped file meanwhile.
        copyFile(ShippedProgram + QStringLiteral("/Translations.xls"),
                 copies + QStringLiteral("/Translations.xls"));
        excel::Workbook book = app().Workbooks().Open(copies + QStringLiteral("/Translations.xls"));
        for (const auto& [sheetName, key] :
             {std::pair<QString, QString>{"frmNewAbout", "cmdOK"},
              std::pair<QString, QString>{"frmEnableToolsMenu", "lblPassword"}}) {
            excel::Worksheet sheet = book.Sheets().Item(sheetName);
            // xlWhole asks for the complete cell content, so a longer key that merely contains the
            // one sought is not taken for it.
            excel::Range cell =
                sheet.Range(QStringLiteral("A1:A40")).Find(key, excel::Range(), excel::xlWhole);
            ASSERT_FALSE(cell.IsNothing()) << key.toStdString();
            // Widened to two columns, so that the key goes together with the text beside it.
            cell.Resize(1, 2).ClearContents();
        }
        // Once saved, the copy can be closed without saving again. It must be closed before
        // Initialize() opens the workbook from this folder.
        ASSERT_TRUE(book.Save());
        book.Close(false);
    }
    // As in SetUp(), the path names the translations' folder only while they are loaded, and then
    // goes back to the test's own program folder.
    basic::SetAppPath(copies);
    ASSERT_TRUE(modXlate::Initialize());
    basic::SetAppPath(programFolder);

    frmNewAbout about(std::nullopt);
    EXPECT_TRUE(about.cmdOK.text().isEmpty());
    // A neighbouring key of the same block still has its text, which shows that only the missing
    // key is affected.
    EXPECT_FALSE(about.windowTitle().isEmpty());
    QAction tools;
    frmEnableToolsMenu unlock(&tools);
    EXPECT_TRUE(unlock.lblPassword.text().isEmpty());
    EXPECT_FALSE(unlock.lblEnterNewPassword.text().isEmpty());
}

// ---- The Tools-menu unlock ----------------------------------------------------------

class UnlockTest : public HelpWindowTest {
protected:
    // The base class comes first because it loads the texts and redirects the settings before a
    // main window exists. TearDown() goes the other way and destroys the window before the
    // translations are closed.
    void SetUp() override {
        HelpWindowTest::SetUp();
        main = std::make_unique<frmMain>();
        main->setGeometry(100, 80, 900, 120);
    }
    void TearDown() override {
        main.reset();
        HelpWindowTest::TearDown();
    }
    // The menu's own action stands for its title in the menu bar; isVisible() on the menu would
    // only tell whether it is dropped down at the moment.
    bool toolsVisible() const { return main->mnuTools->menuAction()->isVisible(); }
    // Opens Utilities > Enable the 'Tools' Menu; `steps` act while it is up.
    // Returns whether the dialog was still open after them.
    bool unlock(std::function<void(frmEnableToolsMenu&)> steps) {
        bool openAfter = false;
        whileOpen<frmEnableToolsMenu>(*main, [&](frmEnableToolsMenu& dialog) {
            steps(dialog);
            // Read inside the callback, because whileOpen() rejects a dialog that is still open
            // right after it returns.
            openAfter = dialog.isVisible();
        });
        main->mnuUtilitiesEnableToolsMenu->trigger();
        return openAfter;
    }
    // The click is handled before it returns, together with any message box, which the scripted
    // dialogs answer. The caller can check the outcome on the next line.
    static void enter(frmEnableToolsMenu& dialog, const QString& phrase) {
        dialog.txtPassword.setText(phrase);
        dialog.cmdEnterNewPassword.click();
    }
    QString wrongPrompt() { return text("frmEnableToolsMenu", "sWrongPassword"); }
    QString wrongTitle() { return text("frmEnableToolsMenu", "sPasswordError"); }

    std::unique_ptr<frmMain> main;
};

TEST_F(UnlockTest, TheShippedPhrasesInAnyCaseShowTheToolsMenu) {
    for (const QString phrase : {"QUARTZFERN", "quartzfern", "Z408", "z408"}) {
        // The round before has made the menu visible; unless it is hidden again, the check below
        // would pass whatever the phrase did.
        main->mnuTools->menuAction()->setVisible(false);
        const bool open = unlock([&](frmEnableToolsMenu& dialog) {
            EXPECT_EQ(dialog.txtPassword.echoMode(), QLineEdit::Password);
            EXPECT_NEAR(dialog.frameGeometry().center().x(), main->frameGeometry().center().x(), 2);
            enter(dialog, phrase);
        });
        EXPECT_FALSE(open) << phrase.toStdString();
        EXPECT_TRUE(toolsVisible()) << phrase.toStdString();
    }
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(UnlockTest, AWrongEntryMayBeRetried) {
    dialogs.answer(ui::vbRetry, wrongTitle(), wrongPrompt());
    const bool open = unlock([&](frmEnableToolsMenu& dialog) {
        // The entry is the beginning of a valid phrase, so a comparison that accepted part of one
        // would show up here. Retry then keeps the dialog open with an empty field.
        enter(dialog, QStringLiteral("QUARTZ"));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.txtPassword.text().isEmpty());
        EXPECT_FALSE(toolsVisible());
        enter(dialog, QStringLiteral("Quartzfern"));
    });
    EXPECT_FALSE(open);
    EXPECT_TRUE(toolsVisible());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbRetryCancel | ui::vbExclamation);
    EXPECT_FALSE(logText().contains(QStringLiteral("ERROR")));
}

TEST_F(UnlockTest, AWrongEntryAfterARightOneHidesTheToolsMenuAgain) {
    unlock([&](frmEnableToolsMenu& dialog) { enter(dialog, QStringLiteral("Z408")); });
    // Without a visible menu at this point, the final check that it is hidden would prove nothing.
    ASSERT_TRUE(toolsVisible());
    dialogs.answer(ui::vbCancel, wrongTitle(), wrongPrompt());
    const bool open =
        unlock([&](frmEnableToolsMenu& dialog) { enter(dialog, QStringLiteral("Z409")); });
    EXPECT_FALSE(open);
    EXPECT_FALSE(toolsVisible());
}

TEST_F(UnlockTest, CancelChangesNothing) {
    // Both starting states are tried, as hiding the menu on Cancel would go unnoticed if it was
    // hidden already. A valid phrase is typed in but not confirmed.
    for (const bool visible : {false, true}) {
        main->mnuTools->menuAction()->setVisible(visible);
        const bool open = unlock([&](frmEnableToolsMenu& dialog) {
            dialog.txtPassword.setText(QStringLiteral("QUARTZFERN"));
            dialog.cmdCancel.click();
        });
        EXPECT_FALSE(open);
        EXPECT_EQ(toolsVisible(), visible);
    }
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(UnlockTest, EnterInTheEntryActsAsOk) {
    dialogs.answer(ui::vbRetry, wrongTitle(), wrongPrompt());
    const bool open = unlock([&](frmEnableToolsMenu& dialog) {
        const auto pressEnter = [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // Sent straight to the entry field and handled before the call returns, so the state
            // can be checked at once.
            QApplication::sendEvent(&dialog.txtPassword, &press);
        };
        dialog.txtPassword.setFocus();
        dialog.txtPassword.setText(QStringLiteral("nothing"));
        pressEnter();
        EXPECT_TRUE(dialog.isVisible());
        dialog.txtPassword.setText(QStringLiteral("z408"));
        pressEnter();
    });
    EXPECT_FALSE(open);
    EXPECT_TRUE(toolsVisible());
    // If the key press also set off a default button, the wrong entry would be checked twice and
    // bring a second box.
    EXPECT_EQ(dialogs.boxes().size(), 1u) << "one box for one wrong entry";
}

TEST_F(UnlockTest, AStoredPhraseReplacesTheShippedOne) {
    // Written under the first phrase's value name in the test's own settings file, with the
    // smallest number of iterations PassPhrase names.
    ASSERT_TRUE(PassPhrase::Store(ToolsMenuPassPhrase::First().valueName,
                                  QStringLiteral("Heliotrope"), PassPhrase::MinimumIterations));
    dialogs.answer(ui::vbRetry, wrongTitle(), wrongPrompt());
    unlock([&](frmEnableToolsMenu& dialog) {
        // The shipped phrase now counts as wrong and uses up the one Retry queued above; the
        // dialog stays open for the stored phrase, which is entered in lower case although it was
        // stored with a capital.
        enter(dialog, QStringLiteral("QUARTZFERN"));
        EXPECT_FALSE(toolsVisible());
        enter(dialog, QStringLiteral("heliotrope"));
    });
    EXPECT_TRUE(toolsVisible());
    // The second phrase keeps its shipped value.
    main->mnuTools->menuAction()->setVisible(false);
    unlock([&](frmEnableToolsMenu& dialog) { enter(dialog, QStringLiteral("Z408")); });
    EXPECT_TRUE(toolsVisible());
}

TEST_F(UnlockTest, ADamagedValueAcceptsNothingAndIsLogged) {
    // The value holds the shipped phrase as plain text instead of a salted hash. Entering that
    // same phrase would succeed if the value were compared as it stands, or if the program fell
    // back to the shipped phrase; neither may happen.
    ASSERT_TRUE(modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, KeyPath,
                                              ToolsMenuPassPhrase::First().valueName,
                                              QStringLiteral("QUARTZFERN")));
    dialogs.answer(ui::vbCancel, wrongTitle(), wrongPrompt());
    const bool open =
        unlock([&](frmEnableToolsMenu& dialog) { enter(dialog, QStringLiteral("QUARTZFERN")); });
    EXPECT_FALSE(open);
    EXPECT_FALSE(toolsVisible());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("The setting \"Tools menu pass phrase 1\" is not a salted hash")));
}

} // namespace
