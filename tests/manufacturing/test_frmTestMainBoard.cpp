// The main control board test: the simulated board on a pseudo-terminal, an
// operator who acts as the passes go by, message boxes scripted, the report
// printed into a PDF file that the machine's settings name.

#include "LinkTestSupport.h"
#include "WindowOperator.h"
#include "core/ProgramVersion.h"
#include "core/RegistryStore.h"
#include "core/frmMain.h"
#include "core/modRegistry.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "manufacturing/Hardcopy.h"
#include "manufacturing/frmTestMainBoard.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "service/frmEditParameters.h"
#include "support/ScriptedDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <bit>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace {

using testsupport::ScriptedDialogs;
using Window = frmTestMainBoard;

const QString KeyPath = QStringLiteral("Software\\Aldera Instruments\\NIVALO");
using Supplies = std::array<double, 6>;
const Supplies Nominal = {2.5, 3.3, 12.0, 5.0, 11.5, -9.0};

int Passes(const Window& w) {
    return w.lblNumberOfRepetitions.text().toInt();
}

using Operator = WindowOperator<Window>;

// Once `passes` passes are counted, during the pass after them.
Operator::Condition AfterPasses(int passes) {
    return [passes](Window& w) { return Passes(w) >= passes; };
}

void TypeBoardId(Window& w, const QString& id) {
    Operator::Type(w.txtBoardNumber, id);
}

class MainBoardTest : public linktest::PtyLinkTest {
protected:
    void SetUp() override {
        linktest::PtyLinkTest::SetUp();
        modQlon::RunInProgress = false;
        // The per-instrument files of each connection go into the test's folder.
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA,
                                   folder_.filePath(QStringLiteral("data")));
        for (const char* sub : {"EventLogs", "DarkCurrents", "StepCounts", "RejectedData"})
            ASSERT_TRUE(
                QDir().mkpath(folder_.filePath(QStringLiteral("data/")) + QLatin1String(sub)));
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE,
                                  folder_.filePath(QStringLiteral("Machine.reg")));
        previousKeyPath_ = modXlate::RegistryKeyPath;
        modXlate::RegistryKeyPath = KeyPath;
        ASSERT_TRUE(modRegistry::CreateKey(registry::HKEY_LOCAL_MACHINE, KeyPath));
        pdf = folder_.filePath(QStringLiteral("report.pdf"));
        SetPdfFile(pdf);
        dialogs = std::make_unique<ScriptedDialogs>();
        // Whatever the instrument owes is waited for with the clock still.
        ledger.HoldClockWhileOwed();
    }
    void TearDown() override {
        linktest::ExpectNoViolations(simulator);
        dialogs.reset();
        registry::SetSettingsFile(registry::HKEY_LOCAL_MACHINE, {});
        modXlate::RegistryKeyPath = previousKeyPath_;
        modQlon::RunInProgress = false;
        modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, {});
        basic::Clock::SetSpeed(1.0);
        linktest::PtyLinkTest::TearDown();
    }

    static void SetPdfFile(const QString& file) {
        ASSERT_TRUE(modRegistry::SetValueUnderKey(registry::HKEY_LOCAL_MACHINE, KeyPath,
                                                  QString::fromLatin1(Hardcopy::PdfFileValue),
                                                  file));
    }
    // Supplies of the coming passes, one set a pass.
    void SupplyPasses(std::deque<Supplies> passes) {
        simulator.update([&passes](sim::Instrument& i) { i.supplyPasses = std::move(passes); });
    }

    // The frames of one kind the instrument received: "C3" writes, "A6" goodbye.
    QStringList Received(const char* type) const {
        QStringList frames;
        for (const sim::ReceivedFrame& frame : simulator.received())
            if (frame.frame.type == type)
                frames << QString::fromStdString(frame.frame.type + frame.frame.payload);
        return frames;
    }
    bool SaidGoodbye() const { return !Received("A6").isEmpty(); }
    bool AnyRecordWritten() const {
        for (const QString& write : Received("C3"))
            for (int number = 21; number <= 26; ++number)
                if (write.startsWith(QStringLiteral("C3") + modQlon::ParameterNumberText(
                                                                static_cast<std::int16_t>(number))))
                    return true;
        return false;
    }

    // The report's lines as the PDF holds them, blanks run together, empty
    // lines left out.
    QStringList PdfLines() const {
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        EXPECT_TRUE(text.waitForFinished(30000));
        QStringList lines;
        for (const QString& line : QString::fromUtf8(text.readAllStandardOutput()).split(u'\n')) {
            // Ligatures the font draws come back as their own characters.
            const QString simple = line.normalized(QString::NormalizationForm_KC).simplified();
            if (!simple.isEmpty())
                lines << simple;
        }
        return lines;
    }
    // The lines the report must hold after its first, blanks run together.
    QStringList ExpectedLines(const QStringList& supplyLines, bool failed) const {
        const ProgramVersion version = CurrentProgramVersion();
        QStringList lines = {
            QStringLiteral("using Aldera PC control software Revision: ") + version.text(),
            QStringLiteral(
                "Board is Rev: C, with softlogic Rev: 0.2.01, and firmware Rev: 0.3.0f,"),
            QStringLiteral("and bootstrap Rev: 0.1.00."),
            QStringLiteral("Board's power supplies are:")};
        lines << supplyLines;
        if (failed)
            lines << QStringLiteral("*****************************")
                  << QStringLiteral("****** Test FAILED ******")
                  << QStringLiteral("*****************************");
        else
            lines << QStringLiteral("Test PASSED");
        return lines;
    }

    static const QStringList NominalSupplyLines;

    QString pdf;
    std::unique_ptr<ScriptedDialogs> dialogs;

private:
    QTemporaryDir folder_;
    QString previousKeyPath_;
};

const QStringList MainBoardTest::NominalSupplyLines = {
    QStringLiteral("2.50 for +2.5V:"),          QStringLiteral("3.30 for +3.3V:"),
    QStringLiteral("12.00 for +12V:"),          QStringLiteral("5.00 for +5V:"),
    QStringLiteral("11.50 for +11.5V Analog:"), QStringLiteral("9.00 for -9V Analog:"),
};

// ---------------------------------------------------------------- the bands

TEST(MainBoardBands, ReadingsAtAndBeyondTheLimitsOfEachBand) {
    struct Case {
        int channel;
        std::int16_t raw;
        const char* shown;
        bool pass;
    };
    const Case cases[] = {
        {0, 600, "2.20", true},     // 2.199996: the shown text is compared, at the limit
        {0, 597, "2.19", false},    //
        {0, 764, "2.80", true},     // upper limit 2.8
        {0, 767, "2.81", false},    //
        {5, 3187, "9.72", true},    // -9 V channel: 8.28 .. 9.72
        {5, 3190, "9.73", false},   //
        {5, 2715, "8.28", true},    //
        {5, 2711, "8.27", false},   //
        {5, -2951, "-9.00", false}, // a negative reading never passes
        {2, 3273, "12.00", true},   //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const QString shown =
            basic::FormatSingle(Window::Voltage(c.channel, c.raw), QStringLiteral("0.00"));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(Window::InBand(c.channel, shown), c.pass);
    }
    EXPECT_EQ(Window::Nominal(5), 9.0F);
    EXPECT_EQ(Window::Nominal(4), 11.5F);
}

// ---------------------------------------------------------------- stopping

// Enter before LOOP: the pass under way is the last; storing and printing
// follow. The whole ID is printed, its first four characters stored.
TEST_F(MainBoardTest, EnterBeforeLoopStoresAfterThePassUnderWay) {
    const QDateTime before = QDateTime::currentDateTime();
    Operator op;
    bool blinked = false;
    int atEnter = -1;
    // The prompt blinks with the box yellow while the ID is awaited.
    op.when(
          [](Window& w) {
              return w.txtBoardNumber.palette().color(QPalette::Base) == QColor(255, 255, 0);
          },
          [&](Window& w) {
              blinked = !w.lblEnterBoardID.isHidden();
              EXPECT_EQ(w.windowTitle(), "Test for Aldera's main control PC board");
              EXPECT_FALSE(w.cmdLoopOrQuit.isHidden());
              EXPECT_EQ(w.cmdLoopOrQuit.text(), "LOOP on screen display");
          })
        .when(AfterPasses(1), [&](Window& w) {
            atEnter = Passes(w);
            TypeBoardId(w, QStringLiteral("AB12345"));
        });
    int finalPasses = 0;
    op.watch([&](Window& w) { finalPasses = Passes(w); });
    Window::Showform();
    EXPECT_EQ(Window::Current(), nullptr);
    EXPECT_TRUE(blinked);
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(finalPasses, atEnter + 1) << "the pass under way at Enter is the last";

    EXPECT_EQ(simulator.parameter(9), sim::TextWord("AB12"));
    const float values[] = {2.50F, 3.30F, 12.00F, 5.00F, 11.50F, 9.00F};
    const char* names[] = {"+2.5V:", "+3.3V:", "+12V:", "+5V:", "+11.5V Analog:", "-9V Analog:"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const sim::Record record = simulator.record(21 + i);
        EXPECT_EQ(record[0], std::bit_cast<std::uint32_t>(values[i]));
        std::string name;
        for (int k = 1; k <= 4; ++k)
            name += sim::WordText(record[k]);
        EXPECT_EQ(name, (std::string(names[i]) + std::string(16, ' ')).substr(0, 16));
        EXPECT_GE(static_cast<std::int32_t>(record[5]), modK731::StampOf(before) - 2);
        EXPECT_LE(static_cast<std::int32_t>(record[5]),
                  modK731::StampOf(QDateTime::currentDateTime()) + 2);
    }
    EXPECT_TRUE(SaidGoodbye());

    const QStringList lines = PdfLines();
    ASSERT_FALSE(lines.isEmpty()) << "no report in " << pdf.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Aldera main board: AB12345 tested on: \\d\\d/\\d\\d/"
                                          "\\d{4} at \\d\\d:\\d\\d:\\d\\d [AP]M,$"))
            .match(lines.first())
            .hasMatch())
        << lines.first().toStdString();
    EXPECT_EQ(lines.mid(1), ExpectedLines(NominalSupplyLines, false));
}

// LOOP before the ID: the button hides until Enter shows it as QUIT; the
// passes go on until QUIT, and the pass under way then is the last.
TEST_F(MainBoardTest, LoopEnterThenQuitStoresAtQuit) {
    int atEnter = -1;
    int atQuit = -1;
    Operator op;
    op.when(AfterPasses(1),
            [](Window& w) {
                w.cmdLoopOrQuit.click();
                EXPECT_TRUE(w.LoopMode);
                EXPECT_TRUE(w.cmdLoopOrQuit.isHidden());
                EXPECT_EQ(w.cmdLoopOrQuit.text(), "QUIT and print report");
            })
        .when(AfterPasses(2),
              [&](Window& w) {
                  atEnter = Passes(w);
                  TypeBoardId(w, QStringLiteral("Q7"));
                  EXPECT_FALSE(w.cmdLoopOrQuit.isHidden());
              })
        // The timer's next tick ends the blinking: the box turns green.
        .when([](Window& w) { return !w.tmrCheckBoardNumber.isActive(); },
              [](Window& w) {
                  EXPECT_EQ(w.txtBoardNumber.palette().color(QPalette::Base), QColor(0, 255, 0));
                  EXPECT_TRUE(w.lblEnterBoardID.isHidden());
              })
        .when([&](Window& w) { return Passes(w) >= atEnter + 2; },
              [&](Window& w) {
                  EXPECT_FALSE(AnyRecordWritten()) << "Enter alone does not stop a loop";
                  atQuit = Passes(w);
                  w.cmdLoopOrQuit.click();
                  EXPECT_TRUE(w.cmdLoopOrQuit.isHidden());
              });
    int finalPasses = 0;
    op.watch([&](Window& w) { finalPasses = Passes(w); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(finalPasses, atQuit + 1) << "the pass under way at QUIT is the last";
    EXPECT_EQ(simulator.parameter(9), sim::TextWord("Q7  ")) << "a short ID is padded";
    EXPECT_TRUE(AnyRecordWritten());
    const QStringList lines = PdfLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith("Aldera main board: Q7 tested on: "))
        << lines.first().toStdString();
}

// The operator's hand: a mouse click on a button (which takes the focus as
// the button's focus policy allows), and keys typed to whichever control of
// the window has the focus.
void ClickWithMouse(QWidget& button) {
    const QPointF centre = QRectF(button.rect()).center();
    const QPointF global = button.mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &release);
}
void TypeKeys(Window& w, const QString& keys) {
    for (const QChar c : keys) {
        QWidget* target = w.focusWidget() ? w.focusWidget() : &w;
        const int key = c == u'\r' ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &release);
    }
}

// LOOP clicked before the board ID is entered hides the button; the ID box
// keeps the focus, so the ID typed next and its Enter reach it.
TEST_F(MainBoardTest, LoopClickedBeforeTheIdLeavesTheFocusInTheIdBox) {
    Operator op;
    op.when(AfterPasses(1), [&](Window& w) {
          ClickWithMouse(w.cmdLoopOrQuit);
          EXPECT_TRUE(w.LoopMode);
          EXPECT_TRUE(w.cmdLoopOrQuit.isHidden());
          EXPECT_EQ(w.focusWidget(), &w.txtBoardNumber);
          TypeKeys(w, QStringLiteral("Q8\r"));
          EXPECT_EQ(w.txtBoardNumber.text(), "Q8");
          EXPECT_FALSE(w.WaitingForBoardID);
          EXPECT_FALSE(w.cmdLoopOrQuit.isHidden());
      }).when(AfterPasses(3), [](Window& w) { w.cmdLoopOrQuit.click(); });
    Window::Showform();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(simulator.parameter(9), sim::TextWord("Q8  "));
}

// Cancel, and the close box, stop after the pass under way: goodbye,
// nothing stored, nothing printed.
TEST_F(MainBoardTest, CancelAndTheCloseBoxStoreAndPrintNothing) {
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        simulator.clearLogs();
        const std::uint32_t serial = simulator.parameter(9);
        Operator op;
        op.when(AfterPasses(1), [closeBox](Window& w) {
            TypeBoardId(w, QStringLiteral("ZZ99"));
            if (closeBox)
                w.close();
            else
                w.cmdCancel.click();
            EXPECT_EQ(Window::Current(), &w) << "the window stays until its pass ends";
        });
        Window::Showform();
        EXPECT_EQ(op.done(), 1U);
        EXPECT_EQ(simulator.parameter(9), serial);
        EXPECT_TRUE(Received("C3").isEmpty());
        EXPECT_TRUE(SaidGoodbye());
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

// ---------------------------------------------------------------- verdict

// The verdict and the marks are the last pass's: a channel bad in pass 2 of
// 5 and good in the last leaves no mark; bad in the last, the report fails
// (and the records are stored all the same).
TEST_F(MainBoardTest, TheVerdictIsTheLastPasses) {
    // Readings slow enough for the operator to see each pass's marks.
    simulator.addFault(sim::Fault::Delay(sim::milliseconds(40)).on("F1").matching("0F172"));
    Supplies low = Nominal;
    low[0] = 2.19;
    struct Case {
        const char* name;
        std::deque<Supplies> passes;
        bool failed;
    };
    const Case cases[] = {
        {"bad in pass 2 of 5", {Nominal, low, Nominal, Nominal, Nominal}, false},
        {"bad in the last", {Nominal, Nominal, Nominal, Nominal, low}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pdf);
        SupplyPasses(c.passes);
        bool markedInPassTwo = false;
        Operator op;
        op.when(AfterPasses(1), [](Window& w) { w.cmdLoopOrQuit.click(); })
            .when(AfterPasses(2), [&](Window& w) { TypeBoardId(w, QStringLiteral("B-0042")); })
            .when(AfterPasses(4), [](Window& w) { w.cmdLoopOrQuit.click(); });
        op.watch([&](Window& w) {
            if (Passes(w) == 1 && !w.lblPowerSupplyErrors[0]->isHidden() &&
                w.txtPowerSupplyVoltages[0]->palette().color(QPalette::Base) == QColor(255, 0, 0))
                markedInPassTwo = true;
        });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        EXPECT_EQ(markedInPassTwo, !c.failed);
        QStringList supplies = NominalSupplyLines;
        if (c.failed)
            supplies[0] = QStringLiteral("2.19 for +2.5V: *Bad*");
        const QStringList lines = PdfLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith("Aldera main board: B-0042 tested on: "));
        EXPECT_EQ(lines.mid(1), ExpectedLines(supplies, c.failed));
        EXPECT_EQ(simulator.record(21)[0], std::bit_cast<std::uint32_t>(c.failed ? 2.19F : 2.50F));
        EXPECT_EQ(simulator.parameter(9), sim::TextWord("B-00"));
    }
}

// A converter word no healthy board gives: a negative reading on the -9 V
// channel and 8000 on the +12 V channel are shown and marked.
TEST_F(MainBoardTest, RawWordsAreShownAndMarked) {
    simulator.update([](sim::Instrument& i) {
        i.supplyRaw[5] = static_cast<std::uint16_t>(-2951);
        i.supplyRaw[2] = 0x8000;
    });
    Operator op;
    op.when(AfterPasses(0), [](Window& w) { TypeBoardId(w, QStringLiteral("R1")); });
    Window::Showform();
    QStringList supplies = NominalSupplyLines;
    supplies[2] = QStringLiteral("-120.15 for +12V: *Bad*");
    supplies[5] = QStringLiteral("-9.00 for -9V Analog: *Bad*");
    const QStringList lines = PdfLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.mid(1), ExpectedLines(supplies, true));
}

// ---------------------------------------------------------------- failures

// The link's failures end the test with the Part's box: a converter that
// does not answer, a selection echoed wrong, a serial number or a voltage
// record the board does not take.
TEST_F(MainBoardTest, LinkFailuresEndTheTestWithTheirBox) {
    basic::Clock::SetSpeed(20.0);
    struct Case {
        const char* name;
        sim::Fault fault;
        QString title;
        bool serialWritten;
    };
    const Case cases[] = {
        {"peek silent", sim::Fault::Silence().on("F1").matching("0F172"), Window::sProtocolTitle,
         false},
        {"echo wrong", sim::Fault::WrongValueEcho().on("F3").matching("0F170"),
         Window::sProtocolTitle, false},
        {"serial refused", sim::Fault::WrongValueEcho().on("C3").matching("09"),
         Window::sBoardNumberTitle, false},
        {"record refused", sim::Fault::ReplyStatus('5').on("C3").matching("17"),
         Window::sVoltagesTitle, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simulator.clearFaults();
        simulator.clearLogs();
        simulator.addFault(c.fault);
        dialogs->answer(ui::vbOK, c.title);
        Operator op;
        op.when(AfterPasses(0), [](Window& w) { TypeBoardId(w, QStringLiteral("F001")); });
        Window::Showform();
        ASSERT_FALSE(dialogs->boxes().empty());
        EXPECT_EQ(dialogs->boxes().back().style, ui::vbOKOnly | ui::vbExclamation);
        EXPECT_FALSE(dialogs->boxes().back().prompt.isEmpty()) << "the link's own text";
        EXPECT_TRUE(SaidGoodbye());
        EXPECT_FALSE(QFile::exists(pdf));
        const bool recordsWritten = AnyRecordWritten();
        EXPECT_EQ(recordsWritten, c.serialWritten);
        if (c.serialWritten) {
            // The records before the refused one are stored; none after it.
            EXPECT_EQ(Received("C3").filter(QRegularExpression(QStringLiteral("^C31[89A]"))).size(),
                      0);
        }
    }
}

// Without an answer to the connection there is no test and no goodbye.
TEST_F(MainBoardTest, AnInstrumentThatDoesNotAnswerIsNotTested) {
    basic::Clock::SetSpeed(20.0);
    simulator.addFault(sim::Fault::Silence());
    modQlon::ForgetConnection();
    dialogs->answerAnyWithDefault();
    Window::Showform();
    bool connectionBox = false;
    for (const ui::MessageBoxRequest& box : dialogs->boxes())
        connectionBox = connectionBox || (box.title == Window::sConnectionTitle &&
                                          box.prompt == Window::sConnectionPrompt);
    EXPECT_TRUE(connectionBox);
    EXPECT_TRUE(Received("F1").isEmpty());
    EXPECT_FALSE(SaidGoodbye());
}

// A report the printer does not take: Retry prints it again (here into a
// folder made meanwhile), Cancel goes on to the goodbye.
TEST_F(MainBoardTest, APrinterFailureOffersRetryAndCancel) {
    const QString folder = QFileInfo(pdf).dir().filePath(QStringLiteral("later"));
    const QString later = folder + QStringLiteral("/report.pdf");
    SetPdfFile(later);
    dialogs->answer(ui::vbRetry, {}, Window::sHardcopyPrompt,
                    [&] { EXPECT_TRUE(QDir().mkpath(folder)); });
    Operator op;
    op.when(AfterPasses(0), [](Window& w) { TypeBoardId(w, QStringLiteral("P1")); });
    Window::Showform();
    ASSERT_EQ(dialogs->boxes().size(), 1U);
    EXPECT_EQ(dialogs->boxes()[0].prompt, Window::sHardcopyPrompt);
    EXPECT_EQ(dialogs->boxes()[0].style, ui::vbRetryCancel | ui::vbExclamation);
    EXPECT_TRUE(dialogs->boxes()[0].title.contains(later))
        << dialogs->boxes()[0].title.toStdString();
    EXPECT_TRUE(QFile::exists(later));

    SetPdfFile(QStringLiteral("/no/such/folder/report.pdf"));
    dialogs->answer(ui::vbCancel, {}, Window::sHardcopyPrompt);
    Operator again;
    again.when(AfterPasses(0), [](Window& w) { TypeBoardId(w, QStringLiteral("P2")); });
    Window::Showform();
    EXPECT_EQ(dialogs->boxes().size(), 2U);
    EXPECT_EQ(simulator.parameter(9), sim::TextWord("P2  ")) << "stored before printing";
    EXPECT_TRUE(SaidGoodbye());
}

// With no PDF file named the report goes to the default printer; a machine
// without one gets the printer box.
TEST_F(MainBoardTest, NoDefaultPrinterGetsThePrinterBox) {
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer";
    SetPdfFile(QString());
    dialogs
        ->answer(ui::vbRetry, QStringLiteral("No default printer is installed."),
                 Window::sHardcopyPrompt)
        .answer(ui::vbCancel, QStringLiteral("No default printer is installed."),
                Window::sHardcopyPrompt);
    Operator op;
    op.when(AfterPasses(0), [](Window& w) { TypeBoardId(w, QStringLiteral("N1")); });
    Window::Showform();
    EXPECT_EQ(dialogs->boxes().size(), 2U);
    EXPECT_TRUE(SaidGoodbye());
}

// ---------------------------------------------------------------- opening

TEST_F(MainBoardTest, RefusedWhileARunIsInProgress) {
    modQlon::RunInProgress = true;
    dialogs->answer(ui::vbOK, frmEditParameters::sInstrumentBusyTitle);
    bool opened = false;
    Operator op;
    op.when([](Window&) { return true; }, [&](Window&) { opened = true; });
    Window::Showform();
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(Received("F1").isEmpty());
}

TEST_F(MainBoardTest, TheToolsMenuEntryIsEnabled) {
    EXPECT_TRUE(MainWindow().mnuToolsTestMainBoard->isEnabled());
}

} // namespace
