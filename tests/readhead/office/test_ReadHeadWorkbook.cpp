// The read-head test in a real office against both simulators: the
// instrument on COM 1 and the bench multimeter on COM 2 (pseudo-terminals),
// COM 3 without a device and COM 4 held by another control. The window's
// program folder is a copy of the build's (template, macros, icons), so the
// saved test workbooks never land in the build tree.

#include "LinkTestSupport.h"
#include "ReadHeadFixtures.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "excel/Chart.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Variant.h"
#include "excel/Worksheet.h"
#include "link/modQlon.h"
#include "runtime/ProgramFolder.h"
#include "service/InstrumentConnection.h"
#include "simulator/RunFault.h"
#include "simulator/Simulator.h"
#include "support/OfficeFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

namespace readheadtest {
namespace {

using ui::vbNo;
using ui::vbOK;
using ui::vbYes;

// Made by SetUpTestSuite and deleted by TearDownTestSuite, which run once for each of the two
// suites below, so each suite works in a folder of its own. Between them it is null.
QTemporaryDir* programFolder = nullptr;

// Stands between the instrument and its line. Once armed, it holds back
// everything the instrument says from the moment it hears "Start run!" until
// the test lets it go: the program then waits for the start's answer for as
// long as the test needs (the ledger behind it sees the answer still owed and
// holds the program clock).
class StartAnswerGate final : public sim::Peer {
public:
    // Both references are kept, not copied, so the instrument's peer and the simulator must
    // outlive the gate. The test class declares them in that order.
    StartAnswerGate(sim::Peer& instrument, const sim::Simulator& simulator)
        : instrument_(instrument), simulator_(simulator) {}

    // The count is taken before the flag is set: a receive() that sees the gate armed then also
    // sees the count it has to compare with.
    void Arm() {
        startsBefore_ = Starts();
        armed_ = true;
    }
    // Turns true inside receive(), once the simulator has logged a start that came after Arm(). A
    // case polls it to know that the start has been heard and not yet answered.
    bool Holding() const { return holding_; }
    // Disarms as well as letting go, so a later start passes unhindered. Both flags are cleared
    // before the wake-up call, because whoever is woken asks nextDue() and takeDue() again and
    // must find the gate open. Calling it when nothing is held does no harm, which TearDown relies
    // on.
    void Release() {
        armed_ = false;
        holding_ = false;
        if (wakeUp_)
            wakeUp_();
    }

    // The instrument gets the bytes first, as the start is recognised by its frame turning up in
    // the simulator's log. The hold is in place before this call returns, so the answer cannot
    // slip out through a takeDue() that follows it.
    void receive(std::string_view bytes, sim::TimePoint now) override {
        instrument_.receive(bytes, now);
        if (armed_ && !holding_ && Starts() > startsBefore_)
            holding_ = true;
    }
    // While the gate holds, the instrument is not even asked. What it has ready stays with it and
    // comes out, in order, at the first call after Release().
    sim::Output takeDue(sim::TimePoint now) override {
        return holding_ ? sim::Output{} : instrument_.takeDue(now);
    }
    // Must agree with takeDue(): a due time reported while nothing is handed out would have the
    // caller come back at once, again and again. Release() makes up for the missing time by waking
    // the caller.
    std::optional<sim::TimePoint> nextDue() const override {
        return holding_ ? std::nullopt : instrument_.nextDue();
    }
    // Passed through even while the gate holds; the hold covers what the instrument says, not its
    // deadlines in real time.
    std::optional<sim::TimePoint> nextRealDeadline() const override {
        return instrument_.nextRealDeadline();
    }
    // The gate needs the callback for Release() and the instrument needs it for its own output.
    // The copy has to come before the move, which may leave the argument empty.
    void setWakeUp(std::function<void()> wakeUp) override {
        wakeUp_ = wakeUp;
        instrument_.setWakeUp(std::move(wakeUp));
    }
    void hangUp() override { instrument_.hangUp(); }

private:
    // Counts over the simulator's whole log. Arm() compares against that total, so clearing the
    // log between Arm() and the start would lower the count and the gate might not close.
    std::size_t Starts() const {
        std::size_t n = 0;
        for (const sim::ReceivedFrame& frame : simulator_.received())
            n += frame.command == sim::Command::StartRun ? 1 : 0;
        return n;
    }
    sim::Peer& instrument_;
    const sim::Simulator& simulator_;
    // The two flags are atomic because the test sets and polls them while the line server's calls
    // read and set them. The count below can stay plain, being written before armed_ is set.
    std::atomic<bool> armed_{false};
    std::atomic<bool> holding_{false};
    std::size_t startsBefore_ = 0;
    std::function<void()> wakeUp_;
};

// Copies the matching files of one folder, without its subfolders. QFile::copy does not overwrite,
// so a file already at the target makes the result false. A source folder that is missing or has
// no match copies nothing and still gives true.
bool CopyFolder(const QString& from, const QString& to, const QStringList& filters) {
    QDir().mkpath(to);
    for (const QFileInfo& file : QDir(from).entryInfoList(filters, QDir::Files))
        if (!QFile::copy(file.absoluteFilePath(), QDir(to).filePath(file.fileName())))
            return false;
    return true;
}

// One ReadHeadFixture is shared by the simulated plate and the multimeter, so a potentiometer or
// light changed by the test shows both in the voltage the meter reads and in the counts the
// instrument reports. On the instrument's side the bytes pass from the pseudo-terminal through the
// start gate and the ledger to the simulator.
class ReadHeadOfficeTest : public linktest::LinkTest {
protected:
    // The filters matter: from the test folder just the template is taken, so test workbooks lying
    // in the build's folder do not come along and set off the question about replacing them.
    static void SetUpTestSuite() {
        programFolder = new QTemporaryDir;
        const QDir build(QStringLiteral(CORVIDA_PROGRAM_DIR));
        const QString to = programFolder->path();
        ASSERT_TRUE(CopyFolder(build.filePath(QStringLiteral("ReadHeadTests")),
                               to + QStringLiteral("/ReadHeadTests"), {QStringLiteral("*.xlt")}));
        ASSERT_TRUE(CopyFolder(build.filePath(QStringLiteral("Macros")),
                               to + QStringLiteral("/Macros"), {QStringLiteral("*.bas")}));
        ASSERT_TRUE(CopyFolder(build.filePath(QStringLiteral("Icons")),
                               to + QStringLiteral("/Icons"), {QStringLiteral("*")}));
        // The office loads the program's macros from the program folder at
        // its start.
        basic::SetAppPath(to);
        testsupport::Office();
    }
    // The program path goes back to the build's folder before the temporary one is removed from
    // disk with its QTemporaryDir, so it does not point at a folder that is gone.
    static void TearDownTestSuite() {
        basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
        delete programFolder;
        programFolder = nullptr;
    }

    // The instrument is on its line and connected before the meter and the other ports are set up.
    // The cases begin at the welcome step with COM 1 already open, which is why the port probe
    // finds it in use.
    void SetUp() override {
        linktest::LinkTest::SetUp();
        modExcel::ExcelApp = &testsupport::Office();
        // The office is shared by the cases and may have workbooks open already. Cases compare
        // with this number instead of zero, and TearDown closes the workbooks above it.
        openBefore = testsupport::Office().Workbooks().Count();
        dialogs = std::make_unique<testsupport::ScriptedDialogs>();
        // This flag belongs to the module and not to a window, so a value left by an earlier case
        // would carry over into this one.
        modQlon::RunInProgress = false;

        fixture = std::make_shared<sim::ReadHeadFixture>();
        // The plate takes its light and voltages from the same fixture the meter reads. With the
        // noise off, the rates follow the voltage alone, which the check for a steadily rising
        // scan needs.
        simulator.updatePlate([this](sim::Plate& p) {
            p.setReadHeadFixture(fixture);
            p.setNoise(false);
        });
        // The server talks to the gate, not to the simulator directly. Unarmed, the gate hands
        // everything through.
        instrumentLine = std::make_unique<sim::PtyServer>(startGate);
        serial::PortMap::SetDevice(InstrumentPort,
                                   QString::fromStdString(instrumentLine->devicePath()));
        // The path is looked up when a line is opened, not now. The empty string covers the time
        // when the instrument's line does not exist.
        opener_ = std::make_unique<serial::ScopedLineOpener>(ledger.Opener([this] {
            return instrumentLine ? QString::fromStdString(instrumentLine->devicePath())
                                  : QString();
        }));
        serial::CommControl& port = MainWindow().comPort;
        port.SetCommPort(InstrumentPort);
        port.SetSettings(QStringLiteral("9600,n,8,1"));
        port.SetPortOpen(true);
        ConnectToSimulator();
        // Drops what connecting left in the logs, so a case sees the exchange it caused itself.
        simulator.clearLogs();

        meter = std::make_unique<sim::Multimeter>(fixture);
        meterLine = std::make_unique<sim::PtyServer>(*meter);
        serial::PortMap::SetDevice(MeterPort, QString::fromStdString(meterLine->devicePath()));
        // The port is mapped, but its path leads nowhere, so opening it fails. The probe is
        // expected to hide such a port instead of greying it out.
        serial::PortMap::SetDevice(3, QStringLiteral("/nonexistent/corvida-com3"));
        // A meter without the shared fixture; it is there to give COM 4 a working device. The port
        // is opened here and stays open until TearDown, so the probe finds it present but taken.
        otherMeter = std::make_unique<sim::Multimeter>();
        otherLine = std::make_unique<sim::PtyServer>(*otherMeter);
        serial::PortMap::SetDevice(4, QString::fromStdString(otherLine->devicePath()));
        elsewhere.SetCommPort(4);
        elsewhere.SetPortOpen(true);

        // Replaces the making of a connection. The member is read at each call, so a case can
        // still set it to false after SetUp. The lambda holds the test object, hence the empty
        // routine set in TearDown.
        InstrumentConnection::SetRoutine([this](bool) { return instrumentAnswers; });
        // Whatever the instrument owes is waited for with the clock still.
        ledger.HoldClockWhileOwed();
    }

    void TearDown() override {
        // A case that failed while the gate held leaves nothing held back.
        startGate.Release();
        linktest::ExpectNoViolations(simulator);
        // Unloading leaves the window to a deferred deletion, which is carried out here while the
        // workbooks, the ports and the meter it uses still exist.
        frmCalibrateReadHead::Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        InstrumentConnection::SetRoutine({});
        elsewhere.SetPortOpen(false);
        // Closed from the last to the first, because closing one moves the later ones down by one
        // index. With two open before the case and four now, items 4 and 3 go, without saving.
        excel::Workbooks books = testsupport::Office().Workbooks();
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
        modExcel::ExcelApp = nullptr;
        // Done after the workbooks are closed, so no file is still open in the office. The
        // underscore in the pattern keeps the template, ReadHeadTest.xlt, out of it. A file left
        // behind would bring up the replace question in a later case with the same serial.
        for (const QFileInfo& saved :
             QDir(TestsFolder()).entryInfoList({QStringLiteral("ReadHeadTest_*")}, QDir::Files))
            QFile::remove(saved.absoluteFilePath());
        dialogs.reset();
        linktest::LinkTest::TearDown();
        MainWindow().comPort.SetCommPort(1);
        // The pseudo-terminals go last, so that LinkTest's teardown and the port reset above still
        // find the lines in place.
        meterLine.reset();
        otherLine.reset();
        instrumentLine.reset();
    }

    static QString TestsFolder() {
        return programFolder->filePath(QStringLiteral("ReadHeadTests"));
    }
    // Takes the serial as it appears in the file name, not as typed: the serial a/b is saved under
    // a_b.
    static QString Saved(const QString& serialPart) {
        return QDir(TestsFolder())
            .filePath(QStringLiteral("ReadHeadTest_") + serialPart + QStringLiteral(".xls"));
    }

    // The welcome step with these entries.
    frmCalibrateReadHead& Welcome(const QString& name, const QString& serial) {
        // The click runs the whole welcome step before it returns, message boxes included, so
        // their answers must be scripted beforehand. When the step closes the window, as with a
        // missing template, the returned reference must not be used.
        frmCalibrateReadHead* window = frmCalibrateReadHead::Load();
        EXPECT_NE(window, nullptr);
        window->txtNameOfTechnician.setText(name);
        window->txtSerialNumberOfReadHead.setText(serial);
        window->cmdProcedureOK.click();
        return *window;
    }

    // A named cell of a workbook.
    static QVariant Cell(const excel::Workbook& book, const QString& name, long row = 1,
                         long column = 1) {
        // Row and column count from 1 at the named range's top left cell and may lie outside the
        // range; the cases use this to look at the first cell below a block.
        return book.Names().Item(name).RefersToRange().Cells(row, column).Value();
    }

    // The saved test workbook, opened afresh.
    excel::Workbook OpenSaved(const QString& serialPart) {
        // The workbook stays open. A case that opens or replaces the same file again must close it
        // first; otherwise TearDown does.
        return testsupport::Office().Workbooks().Open(Saved(serialPart));
    }

    long openBefore = 0;
    // What the replaced connection routine answers; false makes each attempt to connect fail.
    bool instrumentAnswers = true;
    std::unique_ptr<testsupport::ScriptedDialogs> dialogs;
    // The order of these three matters: the ledger is built on the simulator and the gate on both,
    // and destruction runs the other way round.
    sim::Simulator simulator{sim::Timing::Fast()};
    linktest::AnswerLedger ledger{simulator};
    StartAnswerGate startGate{ledger.Peer(), simulator};
    std::unique_ptr<sim::PtyServer> instrumentLine;
    std::shared_ptr<sim::ReadHeadFixture> fixture;
    std::unique_ptr<sim::Multimeter> meter;
    std::unique_ptr<sim::PtyServer> meterLine;
    std::unique_ptr<sim::Multimeter> otherMeter;
    std::unique_ptr<sim::PtyServer> otherLine;
    serial::CommControl elsewhere;
};

TEST_F(ReadHeadOfficeTest, AnEmptyFieldMakesNoWorkbook) {
    // One entry is missing in each round, first the name and then the serial, so a check of just
    // one field would fail here. Each round scripts its own box.
    for (const auto& [name, serial] : {std::pair{QString(), QStringLiteral("RH-1")},
                                       std::pair{QStringLiteral("Ann"), QString()}}) {
        dialogs->answer(vbOK,
                        QStringLiteral("Please enter the required information before clicking OK."),
                        QStringLiteral("An Information field is empty"));
        frmCalibrateReadHead& window = Welcome(name, serial);
        EXPECT_TRUE(window.Shown(window.fraWelcome));
        EXPECT_FALSE(window.WorkbookCreated);
        EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
    }
}

TEST_F(ReadHeadOfficeTest, AMissingTemplateEndsTheTest) {
    const QString templatePath = QDir(TestsFolder()).filePath(QStringLiteral("ReadHeadTest.xlt"));
    const QString aside = templatePath + QStringLiteral(".aside");
    // The folder is shared by the suite, so the template is only moved aside and goes back right
    // after the click, before the results are checked.
    ASSERT_TRUE(QFile::rename(templatePath, aside));
    dialogs->answer(vbOK, {},
                    QStringLiteral("Read head test is impossible; cannot open workbook: ") +
                        QDir::toNativeSeparators(templatePath));
    Welcome(QStringLiteral("Ann"), QStringLiteral("RH-1"));
    QFile::rename(aside, templatePath);
    EXPECT_EQ(frmCalibrateReadHead::Loaded(), nullptr);
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
    EXPECT_EQ(dialogs->boxes().back().icon(), ui::vbExclamation);
}

TEST_F(ReadHeadOfficeTest, TheWorkbookKeepsTheSerialAsTypedAndThePortsAreProbed) {
    // Both entries are awkward on purpose. The name would become a formula if it were entered as
    // such, and the serial holds a character that cannot be part of a file name.
    frmCalibrateReadHead& window = Welcome(QStringLiteral("=1+1"), QStringLiteral("a/b"));
    ASSERT_TRUE(window.WorkbookCreated);
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("a_b"))));
    const QVariant serial = Cell(window.TestWorkbook(), QStringLiteral("SerialNumberOfReadHead"));
    EXPECT_EQ(serial.typeId(), QMetaType::QString);
    EXPECT_EQ(serial.toString(), QStringLiteral("a/b"));
    // Had the entry been taken as a formula, the cell would hold 2 instead of the typed text.
    EXPECT_EQ(Cell(window.TestWorkbook(), QStringLiteral("NameOfTechnician")).toString(),
              QStringLiteral("=1+1"));
    EXPECT_FALSE(Cell(window.TestWorkbook(), QStringLiteral("TimeOfStartingTest")).isNull());

    EXPECT_FALSE(window.Shown(window.fraWelcome));
    EXPECT_TRUE(window.Shown(window.fraComPort));
    // COM 1 the instrument's, COM 2 the meter, COM 3 no device, COM 4 held.
    struct Expected {
        bool shown;
        bool enabled;
    };
    // Indexed by port number less one. For a port that is not shown the second value is not
    // checked.
    const Expected expected[] = {{true, false}, {true, true}, {false, false}, {true, false}};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(window.Shown(*window.optComPort[n]), expected[n].shown) << n + 1;
        if (expected[n].shown) {
            EXPECT_EQ(window.optComPort[n]->isEnabled(), expected[n].enabled) << n + 1;
        }
    }
    EXPECT_FALSE(window.optComPort[0]->isChecked());
    // OK is enabled as soon as one port is free, even with none selected; the click without a
    // selection is answered by the box below.
    EXPECT_TRUE(window.cmdPortOK.isEnabled());
    EXPECT_EQ(window.fraComPort.toolTip(),
              QStringLiteral("Any grayed-out port is already in use."));
    // Probing has to open ports to learn their state; none may stay open on the window's own
    // control afterwards.
    EXPECT_FALSE(window.comPort.PortOpen());

    // No port selected.
    dialogs->answer(vbOK, QStringLiteral("Error: No COM port selected."),
                    QStringLiteral("Please select a COM port for communication with the DMM"));
    window.cmdPortOK.click();
    EXPECT_TRUE(window.Shown(window.fraComPort));

    // The chosen port fails to open: the frame stays.
    window.optComPort[1]->click();
    // The device is taken away after the probe. COM 2 therefore stays on offer, and the failure
    // comes at the real opening.
    serial::PortMap::SetDevice(MeterPort, QStringLiteral("/nonexistent/corvida-com2"));
    dialogs->answer(vbOK, {}, QStringLiteral("Cannot open COM 2 for the DMM: "));
    window.cmdPortOK.click();
    EXPECT_TRUE(window.Shown(window.fraComPort));
    EXPECT_FALSE(window.StepTimerOn());

    // The meter's port: the test begins.
    serial::PortMap::SetDevice(MeterPort, QString::fromStdString(meterLine->devicePath()));
    // The option is still checked from before, so putting the device back is enough for a second
    // click to succeed.
    window.cmdPortOK.click();
    EXPECT_FALSE(window.Shown(window.fraComPort));
    EXPECT_TRUE(window.comPort.PortOpen());
    EXPECT_EQ(window.comPort.Settings(), QStringLiteral("2400,n,7,2"));
    EXPECT_EQ(window.comPort.Handshaking(), 3);
    EXPECT_TRUE(window.comPort.DTREnable());
    EXPECT_FALSE(window.comPort.RTSEnable());
    EXPECT_TRUE(window.StepTimerOn());
    EXPECT_EQ(window.TestStep, 0);
}

TEST_F(ReadHeadOfficeTest, NoFreePortLeavesOnlyCancel) {
    // Has to happen before Welcome(), whose click already probes the ports. COM 1 and COM 4 are
    // then in use, and COM 2 and COM 3 have no device.
    serial::PortMap::SetDevice(MeterPort, QStringLiteral("/nonexistent/corvida-com2"));
    frmCalibrateReadHead& window = Welcome(QStringLiteral("Ann"), QStringLiteral("RH-2"));
    ASSERT_TRUE(window.Shown(window.fraComPort));
    EXPECT_FALSE(window.cmdPortOK.isEnabled());
    EXPECT_EQ(window.fraComPort.toolTip(),
              QStringLiteral(
                  "WARNING: There are no unused ports!  The grayed-out ports are already in use."));
    EXPECT_FALSE(window.optComPort[0]->isEnabled());
    // Cancel closes the window and its workbook but leaves the saved file on disk.
    window.cmdCancel.click();
    EXPECT_EQ(frmCalibrateReadHead::Loaded(), nullptr);
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("RH-2"))));
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

TEST_F(ReadHeadOfficeTest, TheSameSerialAgainAsksBeforeReplacing) {
    // A first test is taken as far as the port frame and cancelled, just to leave a saved workbook
    // under this serial.
    Welcome(QStringLiteral("First"), QStringLiteral("RH-3")).cmdCancel.click();
    ASSERT_EQ(frmCalibrateReadHead::Loaded(), nullptr);
    ASSERT_TRUE(QFileInfo::exists(Saved(QStringLiteral("RH-3"))));

    dialogs->answer(vbNo, {}, QStringLiteral("ReadHeadTest_RH-3.xls already exists.  Replace it?"));
    frmCalibrateReadHead& window = Welcome(QStringLiteral("Second"), QStringLiteral("RH-3"));
    EXPECT_TRUE(window.Shown(window.fraWelcome));
    EXPECT_FALSE(window.WorkbookCreated);
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
    {
        // The block closes the first workbook before the replacement is made: the office does not
        // hold two open workbooks of the same name.
        const excel::Workbook first = OpenSaved(QStringLiteral("RH-3"));
        EXPECT_EQ(Cell(first, QStringLiteral("NameOfTechnician")).toString(),
                  QStringLiteral("First"));
        first.Close(false);
    }

    dialogs->answer(vbYes, {},
                    QStringLiteral("ReadHeadTest_RH-3.xls already exists.  Replace it?"));
    // The same window is still at the welcome step with its entries, so a second click repeats the
    // step and asks again.
    window.cmdProcedureOK.click();
    ASSERT_TRUE(window.WorkbookCreated);
    window.cmdCancel.click();
    const excel::Workbook second = OpenSaved(QStringLiteral("RH-3"));
    EXPECT_EQ(Cell(second, QStringLiteral("NameOfTechnician")).toString(),
              QStringLiteral("Second"));
}

// The runs the steps follow, started on the window directly.
TEST_F(ReadHeadOfficeTest, RunsEndFailOrAreCancelledAsTheirReportsSay) {
    frmCalibrateReadHead* window = frmCalibrateReadHead::Load();
    ASSERT_NE(window, nullptr);
    basic::Clock::SetSpeed(50.0);
    // errorStart is the beginning of the expected error text; an empty one means there must be no
    // error text at all, which the cancelled run shares with the good one.
    struct Case {
        const char* fault; // empty: none
        bool cancel;
        bool ok;
        const char* errorStart;
    };
    for (const Case c :
         {Case{"", false, true, ""},
          Case{"end 9 Cancelled on B4", false, false, "Status error # 9: "},
          Case{"end 7 Broken on B4", false, false, "Status error # 7: "},
          // Without the recipe's ";" the readings' own ends the
          // recipe name, and the readings lack theirs.
          Case{"no-recipe-terminator", false, false,
               "Run abandoned; cannot find measurements terminator in Aldera data report: "},
          Case{"field recipe= on B4", false, false,
               "Run abandoned; cannot find recipe name terminator in Aldera data report: "},
          // A status report without a readable REQUEST digit is
          // logged and passed over; the run then stays silent.
          Case{"field request=Z on B6", false, false, "The luminometer did not report within"},
          // REQUEST 0 with INSTRUMENT 5, and REQUEST 1: the run goes on, here
          // silent until the bound.
          Case{"field instrument=5 on B6", false, false, "The luminometer did not report within"},
          Case{"field request=1 on B6", false, false, "The luminometer did not report within"},
          Case{"no-measurements-terminator", false, false,
               "Run abandoned; cannot find measurements terminator in Aldera data report: "},
          Case{"silence on B4", false, false, "The luminometer did not report within 31 seconds."},
          Case{"silence on B4", true, false, ""}}) {
        // Faults stay with the simulator until cleared, so without this a case would also meet
        // those of the cases before it.
        simulator.clearFaults();
        if (*c.fault) {
            std::string error;
            const auto fault = sim::RunFault::Parse(c.fault, &error);
            ASSERT_TRUE(fault) << error;
            simulator.addRunFault(*fault);
        }
        ASSERT_EQ(window->DefineOnlyRecipe(QStringLiteral("Rp,P,100m,12;")), QString()) << c.fault;
        // The cancelled run is cancelled as soon as it is under way, at the
        // clock's own pace: the wait looks at Cancel between slices of a
        // tenth of a second, its bound half a minute away.
        basic::Clock::SetSpeed(c.cancel ? 1.0 : 50.0);
        QTimer cancel;
        cancel.setInterval(1);
        // Runs from the events processed while StartRunAndGetMeasurements waits. It holds off
        // until the run is under way, because Cancel without a run closes the window. For the same
        // reason the timer stops before the click: a second click might come after the run.
        QObject::connect(&cancel, &QTimer::timeout, window, [&cancel, window] {
            if (!window->RunInProgress)
                return;
            cancel.stop();
            window->cmdCancel.click();
        });
        if (c.cancel)
            cancel.start();
        QString counts;
        QString currents;
        QString error;
        // Starts as true so that the false expected below shows that the call has set it.
        bool reported = true;
        // Returns when the run has ended, failed, been cancelled or passed its time limit; the
        // timer above fires within this call.
        const bool ok = window->StartRunAndGetMeasurements(counts, currents, error, 1.2, reported);
        EXPECT_EQ(ok, c.ok) << c.fault;
        EXPECT_FALSE(reported) << c.fault;
        EXPECT_FALSE(window->RunInProgress) << c.fault;
        // Compares just as many characters as the expected beginning has. With an empty beginning
        // this would pass for any text, hence the separate check for an empty error.
        EXPECT_EQ(error.left(static_cast<qsizetype>(std::strlen(c.errorStart))),
                  QString::fromLatin1(c.errorStart))
            << c.fault << ": " << error.toStdString();
        if (!*c.errorStart) {
            EXPECT_TRUE(error.isEmpty()) << c.fault;
        }
        if (c.ok) {
            // One value for each of the 12 readings the recipe asks for.
            EXPECT_EQ(counts.split(QLatin1Char(',')).size(), 12) << c.fault;
        }
        // The cancelled run only ends the wait: the window stays.
        EXPECT_EQ(frmCalibrateReadHead::Loaded(), window);
    }
    // Written during the case whose REQUEST digit is unreadable: the report is skipped, not taken
    // for the end of the run.
    EXPECT_TRUE(
        LogText().contains(QStringLiteral("status report without its status digits ignored")));
}

// The technician who clicks Cancel once the dark readings have been asked
// for, while the instrument is still answering "Start run!", cancels that
// run: the window says so and stays, with nothing written, waiting for Cancel.
TEST_F(ReadHeadOfficeTest, ACancelWhileTheStartIsAnsweredCancelsThatRun) {
    frmCalibrateReadHead& window = Welcome(QStringLiteral("Ann"), QStringLiteral("RH-Start"));
    ASSERT_TRUE(window.WorkbookCreated);
    ASSERT_EQ(window.DefineOnlyRecipe(QStringLiteral("Rp,P,100m,12;")), QString());
    bool cancelled = false;
    QTimer cancel;
    cancel.setInterval(1);
    // Clicks once the gate holds the answer and opens the gate after that, so the cancel is sure
    // to fall before the start is answered, however fast the machine is.
    QObject::connect(&cancel, &QTimer::timeout, &window, [&] {
        if (!startGate.Holding())
            return;
        cancel.stop();
        window.cmdCancel.click();
        cancelled = true;
        startGate.Release();
    });
    bool told = false;
    dialogs->answer(vbOK, {},
                    QStringLiteral("Collection of dark counts and currents cancelled, by your "
                                   "request"),
                    [&] { told = true; });
    // Armed as late as possible, after the recipe has been defined. The timer must be running
    // before the click below, which does not return until the run is over.
    startGate.Arm();
    cancel.start();
    window.cmdLightSourceOFF.click();
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(told);
    // An assertion, not an expectation, as the lines after it use the window through its
    // reference.
    ASSERT_EQ(frmCalibrateReadHead::Loaded(), &window) << "the window closed during the start";
    EXPECT_FALSE(window.RunInProgress);
    EXPECT_FALSE(window.Shown(window.cmdLightSourceOFF));
    // The cancelled run must leave the workbook's cells for the dark readings as they were.
    EXPECT_TRUE(excel::IsEmpty(Cell(window.TestWorkbook(), QStringLiteral("ActualDarkCounts"))));
    // With no run in progress the same button now closes the window.
    window.cmdCancel.click();
    EXPECT_EQ(frmCalibrateReadHead::Loaded(), nullptr);
}

// A technician who turns the simulated potentiometers as the window asks:
// follows the arrows to the target shown, moves the probe and the light
// switches as the frames say and clicks their buttons.
class Technician {
public:
    // The timer looks at the window every 3 ms of real time, whatever the speed of the program
    // clock. It fires wherever events are processed, so also inside the window's own waits. The
    // fixture is held by reference and must outlive the technician.
    Technician(sim::ReadHeadFixture& fixture) : fixture_(fixture) {
        timer_.setInterval(3);
        QObject::connect(&timer_, &QTimer::timeout, [this] { act(); });
        timer_.start();
    }
    QStringList frames; // in the order met
    // Runs before the usual hand on every look; true when it acted instead.
    std::function<bool(frmCalibrateReadHead&)> first;

private:
    // Puts the probe on the point at each look, but turns the potentiometer just while an arrow is
    // shown. It then jumps straight to the target on the label instead of approaching it, so the
    // voltages reached can be compared closely with the targets.
    void follow(sim::TestPoint point, frmCalibrateReadHead& w) {
        fixture_.setProbe(point);
        if (w.Shown(w.imgMore) || w.Shown(w.imgLess)) {
            const double target = w.lblDesiredVoltage.text().toDouble();
            if (point == sim::TestPoint::TP2)
                fixture_.setTP2(target);
            else
                fixture_.setTP3(target);
        }
    }
    // Many looks at the same frame give one entry. A frame that comes back after another is
    // entered again, so the list also shows steps that were repeated.
    void met(const QGroupBox& frame) {
        if (frames.isEmpty() || frames.back() != frame.objectName())
            frames << frame.objectName();
    }
    // A click made here can process events until a whole run is over, and the timer goes on firing
    // meanwhile. The acting_ flag turns those nested looks away, which also means that the hook in
    // first is not called during a run that a click from here started.
    void act() {
        frmCalibrateReadHead* w = frmCalibrateReadHead::Loaded();
        if (!w || acting_)
            return;
        acting_ = true;
        // The empty branch is intended: when the hook has acted, the usual hand does nothing on
        // this look.
        if (first && first(*w)) {
        } else if (w->Shown(w->fraSetupTestEquipment)) {
            met(w->fraSetupTestEquipment);
            // No button is clicked in this step; the technician just brings the fixture into its
            // starting state. Repeating it at each look changes nothing.
            fixture_.setPower(false);
            fixture_.setLight(sim::FixtureLight::Off);
            fixture_.setProbe(sim::TestPoint::None);
        } else if (w->Shown(w->fraSetInitialLowVoltage)) {
            met(w->fraSetInitialLowVoltage);
            fixture_.setPower(true);
            follow(sim::TestPoint::TP3, *w);
        } else if (w->Shown(w->fraSetInitialHighVoltage)) {
            met(w->fraSetInitialHighVoltage);
            follow(sim::TestPoint::TP2, *w);
        } else if (w->Shown(w->fraTurnOnTheLight)) {
            met(w->fraTurnOnTheLight);
            fixture_.setLight(sim::FixtureLight::On);
            w->cmdLightIsTurnedOn.click();
        } else if (w->Shown(w->fraScanThroughHighVoltageRange)) {
            met(w->fraScanThroughHighVoltageRange);
            follow(sim::TestPoint::TP2, *w);
        } else if (w->Shown(w->fraSetFinalHighVoltage)) {
            met(w->fraSetFinalHighVoltage);
            follow(sim::TestPoint::TP2, *w);
        } else if (w->Shown(w->fraSetFinalLowVoltage)) {
            met(w->fraSetFinalLowVoltage);
            follow(sim::TestPoint::TP3, *w);
        } else if (w->Shown(w->fraDarkMeasurements) && w->Shown(w->cmdLightSourceOFF)) {
            // The branch also asks for the button, because the frame can stay up after its button
            // has gone. Without that, later looks would click again.
            met(w->fraDarkMeasurements);
            fixture_.setLight(sim::FixtureLight::Off);
            fixture_.setProbe(sim::TestPoint::None);
            w->cmdLightSourceOFF.click();
        } else if (w->Shown(w->fraDriftMeasurements) && w->Shown(w->cmdLightSourceON)) {
            met(w->fraDriftMeasurements);
            fixture_.setLight(sim::FixtureLight::On);
            w->cmdLightSourceON.click();
        } else if (w->Shown(w->fraExitThisTest)) {
            // The click closes the window, so it must be the last use of the pointer in this look.
            met(w->fraExitThisTest);
            fixture_.setPower(false);
            w->cmdTestIsDone.click();
        }
        acting_ = false;
    }

    sim::ReadHeadFixture& fixture_;
    QTimer timer_;
    bool acting_ = false;
};

TEST_F(ReadHeadOfficeTest, AWholeTestFromWelcomeToExit) {
    // Twenty times the normal pace. The limit of 240 seconds given to WaitFor below is still real
    // time.
    basic::Clock::SetSpeed(20.0);
    // The operator's own workbook is active during the test: it is left alone.
    excel::Workbook other = testsupport::Office().Workbooks().Add();
    other.Sheets().Item(1).Range(QStringLiteral("A1")).SetValue(QStringLiteral("mine"));

    frmCalibrateReadHead& window = Welcome(QStringLiteral("Ann"), QStringLiteral("RH-0001"));
    ASSERT_TRUE(window.WorkbookCreated);
    // Activated after the test workbook was made, so a step that wrote to the active workbook
    // would leave its marks here. The checks on A1, B2 and the names look for them.
    other.Activate();
    window.optComPort[1]->click();
    Technician technician(*fixture);
    // From here the test is driven by the events WaitFor processes: the window's step timer and
    // the technician's timer take turns until the window closes. The window reference is not valid
    // after that.
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor([] { return frmCalibrateReadHead::Loaded() == nullptr; }, 240.0))
        << technician.frames.join(QLatin1Char(' ')).toStdString();

    // Each frame once and in this order. As a returning frame would be entered again, this also
    // shows that no step was gone back to.
    EXPECT_EQ(
        technician.frames,
        (QStringList{"fraSetupTestEquipment", "fraSetInitialLowVoltage", "fraSetInitialHighVoltage",
                     "fraTurnOnTheLight", "fraScanThroughHighVoltageRange",
                     "fraSetFinalHighVoltage", "fraSetFinalLowVoltage", "fraDarkMeasurements",
                     "fraDriftMeasurements", "fraExitThisTest"}));
    // The instrument stays connected; the operator's workbook is untouched.
    EXPECT_TRUE(MainWindow().comPort.PortOpen());
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_EQ(other.Sheets().Item(1).Range(QStringLiteral("A1")).Value().toString(),
              QStringLiteral("mine"));
    EXPECT_TRUE(excel::IsEmpty(other.Sheets().Item(1).Range(QStringLiteral("B2")).Value()));
    EXPECT_EQ(other.Names().Count(), 0);
    // One more than at the start, which is the operator's; the test workbook was closed along with
    // the window.
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore + 1);

    const excel::Workbook saved = OpenSaved(QStringLiteral("RH-0001"));
    const auto number = [&](const char* name, long row = 1) {
        return Cell(saved, QString::fromLatin1(name), row).toDouble();
    };
    EXPECT_EQ(Cell(saved, QStringLiteral("SerialNumberOfReadHead")).toString(),
              QStringLiteral("RH-0001"));
    const QVariant started = Cell(saved, QStringLiteral("DateOfStartingTest"));
    EXPECT_EQ(started.typeId(), QMetaType::QDateTime);
    EXPECT_EQ(started.toDateTime().date(), basic::Clock::Now().date());
    EXPECT_EQ(Cell(saved, QStringLiteral("TimeOfStartingTest")).typeId(), QMetaType::QDateTime);
    // Equal to the target because the technician sets the potentiometer to exactly what the label
    // asks for.
    EXPECT_DOUBLE_EQ(number("ActualInitialLowVoltage"), 1.2);
    EXPECT_DOUBLE_EQ(number("ActualInitialHighVoltage"), 0.5);
    // The scan: 0.50 to 0.86 V by 0.02 V, the rate rising. In single
    // precision 0.84 + 0.02 lies just below 0.86, which is sampled too.
    const excel::Range scan =
        saved.Names().Item(QStringLiteral("ScanOfHighVoltageRange")).RefersToRange();
    // From 0.50 to 0.86 V there are 18 steps of 0.02 V, hence 19 samples. Without the sample at
    // the upper end there would be 18.
    ASSERT_EQ(scan.RowsCount(), 19);
    EXPECT_DOUBLE_EQ(scan.Cells(1, 1).Value().toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(scan.Cells(19, 1).Value().toDouble(), 0.86);
    // The two start values lie beyond what is expected of a rate, so the first row replaces both.
    // The chart's value axis is worked out from them further down.
    double smallest = 1e12;
    double largest = 0;
    for (long r = 1; r <= 19; ++r) {
        const double rate = scan.Cells(r, 2).Value().toDouble();
        smallest = std::min(smallest, rate);
        largest = std::max(largest, rate);
        if (r > 1) {
            EXPECT_GT(rate, scan.Cells(r - 1, 2).Value().toDouble()) << r;
        }
    }
    // The row just below the named range must be empty: the name covers the whole scan.
    EXPECT_TRUE(excel::IsEmpty(scan.Cells(20, 1).Value()));
    // The macro's choice: the lowest voltage reaching 90 % of the largest rate.
    const double assigned = number("DesiredFinalHighVoltage");
    const double assignedRate = number("CountsAtDesiredFinalHighVoltage");
    EXPECT_GE(assignedRate, 0.9 * largest);
    // Together with the check above this pins down the lowest voltage that reaches the limit: the
    // assigned one does and each lower one does not. The small margin keeps the assigned row
    // itself from counting as lower through rounding.
    for (long r = 1; r <= 19; ++r)
        if (scan.Cells(r, 1).Value().toDouble() < assigned - 1e-9) {
            EXPECT_LT(scan.Cells(r, 2).Value().toDouble(), 0.9 * largest) << r;
        }
    EXPECT_NEAR(number("ActualFinalHighVoltage"), assigned, 0.003 + 1e-9);
    // The accepted band is 0.05 with a tolerance of 0.005 either way.
    const double current = number("ActualCurrent");
    EXPECT_GE(current, 0.045 - 1e-6);
    EXPECT_LE(current, 0.055 + 1e-6);
    // At 1.2 V the read head gives about 0.0405, below the band, so the search had to raise the
    // voltage.
    EXPECT_GT(number("ActualFinalLowVoltage"), 1.2);
    // Dark and drift: 11 and 21 readings each, the first not written.
    for (const char* name : {"ActualDarkCounts", "ActualDarkCurrents"}) {
        // With the first of 11 readings left out, rows 1 to 10 are filled and row 11 is empty. The
        // drift block below works the same way with 20 and 21.
        EXPECT_FALSE(excel::IsEmpty(Cell(saved, QString::fromLatin1(name), 10))) << name;
        EXPECT_TRUE(excel::IsEmpty(Cell(saved, QString::fromLatin1(name), 11))) << name;
    }
    for (const char* name : {"ActualBrightCountsDrift", "ActualBrightCurrentsDrift"}) {
        EXPECT_FALSE(excel::IsEmpty(Cell(saved, QString::fromLatin1(name), 20))) << name;
        EXPECT_TRUE(excel::IsEmpty(Cell(saved, QString::fromLatin1(name), 21))) << name;
    }
    // The wide gap between the two limits shows that the light really was off for the dark
    // readings and on for the drift.
    EXPECT_LT(number("ActualDarkCounts"), 100.0);
    EXPECT_GT(number("ActualBrightCountsDrift"), 1000.0);
    EXPECT_FALSE(excel::IsEmpty(Cell(saved, QStringLiteral("TimeOfEndingTest"))));

    // The chart: axes from the targets and the rates, the assigned point.
    const excel::ChartObjects charts = scan.Worksheet().ChartObjects();
    const excel::Chart chart = charts.Item(charts.Count()).Chart();
    // The axis starts 0.005 V below the first target and ends 0.01 V above the last.
    EXPECT_DOUBLE_EQ(chart.Axes(excel::xlCategory).MinimumScale(), 0.495);
    EXPECT_DOUBLE_EQ(chart.Axes(excel::xlCategory).MaximumScale(), 0.87);
    const auto low = static_cast<std::int32_t>(smallest);
    const auto high = static_cast<std::int32_t>(largest);
    // The division is between whole numbers and drops the remainder, so the axis ends on multiples
    // of 10000 with room to spare. Rates from 84251 to 152438 would give 8 - 1 = 7, so 70000, and
    // 15 + 2 = 17, so 170000.
    EXPECT_DOUBLE_EQ(chart.Axes(excel::xlValue).MinimumScale(), (low / 10000 - 1) * 10000.0);
    EXPECT_DOUBLE_EQ(chart.Axes(excel::xlValue).MaximumScale(), (high / 10000 + 2) * 10000.0);
    const QVariantList points = chart.SeriesCollection(QStringLiteral("Assigned")).Values();
    ASSERT_EQ(points.size(), 1);
    EXPECT_DOUBLE_EQ(points[0].toDouble(), assignedRate);
}

// The template's macro chooses the final high voltage from the scan: the
// lowest voltage reaching 90 % of the largest rate, a spiked sample (more
// than 10 % above both its neighbours, above its one neighbour at an end)
// left out of both. The scans are 19 samples from 0.50 to 0.86 V of a curve
// that flattens; on the clean one the second sample lies 12 % above the
// first and is still a sample like any other.
TEST_F(ReadHeadOfficeTest, TheTemplatesMacroLeavesASpikedSampleOut) {
    // The largest rate is 152438, and 90 % of it is 137194. The ninth sample, 135752 at 0.66 V,
    // falls short; the tenth, 138782 at 0.68 V, is the first to reach it.
    const std::vector<double> clean = {84251,  94625,  103519, 111145, 117684, 123290, 128097,
                                       132219, 135752, 138782, 141380, 143607, 145517, 147154,
                                       148558, 149762, 150794, 151679, 152438};
    struct Case {
        const char* name;
        int spiked; // the sample replaced by the spike's rate (-1: none)
        double spike;
        double volts, rate; // the choice
    };
    // The choice is the same in all cases, as a spike must not change it. Counted in, the one of
    // 200275 would raise the limit to 180247, which no other sample reaches, and 0.74 V would be
    // chosen. With the last sample left out, the largest rate is 151679 and its limit of 136511
    // still picks 0.68 V.
    const Case cases[] = {
        // One 100 ms reading of 72964 among readings near 14100 at 0.74 V.
        {"a spike at 0.74 V", 12, 200275, 0.68, 138782},
        {"a spike on the first sample", 0, 300000, 0.68, 138782},
        {"a spike on the last sample", 18, 300000, 0.68, 138782},
        {"a clean scan", -1, 0, 0.68, 138782},
    };
    excel::Workbook book = modExcel::OpenWorkbook(
        QDir(TestsFolder()).filePath(QStringLiteral("ReadHeadTest.xlt")), modExcel::OpenPlain,
        QString(), false);
    ASSERT_FALSE(book.IsNothing());
    const QString scanName = QStringLiteral("ScanOfHighVoltageRange");
    // The template's name does not yet cover a scan of this length. The range is stretched to 19
    // rows of voltage and rate, and the name is then made anew for it.
    const excel::Range scan =
        book.Names().Item(scanName).RefersToRange().Resize(static_cast<long>(clean.size()), 2);
    book.Names().Item(scanName).Delete();
    // The leading equals sign makes the name refer to the cells; without it the address would be
    // stored as plain text.
    book.Names().Add(scanName, QStringLiteral("=") + modExcel::StripBracketedPart(
                                                         scan.Address(true, true, true)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < clean.size(); ++i) {
            const long row = static_cast<long>(i) + 1;
            scan.Cells(row, 1).SetValue(0.5 + 0.02 * static_cast<double>(i));
            // The clean scan has -1 here, which no index equals, so its rates all go in unchanged.
            scan.Cells(row, 2).SetValue(static_cast<int>(i) == c.spiked ? c.spike : clean[i]);
        }
        // Since the cases expect the same result, one left from the case before would pass for
        // this one's if the macro did nothing.
        for (const char* name : {"DesiredFinalHighVoltage", "CountsAtDesiredFinalHighVoltage"})
            book.Names().Item(QString::fromLatin1(name)).RefersToRange().ClearContents();
        // The macro is started by name with nothing to say which workbook it is for, so this one
        // is made the active one first.
        book.Activate();
        testsupport::Office().Run(QStringLiteral("AssignDesiredFinalHighVoltage"));
        EXPECT_NEAR(Cell(book, QStringLiteral("DesiredFinalHighVoltage")).toDouble(), c.volts,
                    1e-9);
        // Compared exactly: the rate is one of the whole numbers written above, passed on
        // unchanged.
        EXPECT_EQ(Cell(book, QStringLiteral("CountsAtDesiredFinalHighVoltage")).toDouble(),
                  c.rate);
    }
}

// A test up to the end or up to where it waits for Cancel, with targets of
// the workbook changed after the welcome step.
class ReadHeadStepTest : public ReadHeadOfficeTest {
protected:
    // Goes as far as the port frame with COM 2 selected. The targets are written after Welcome(),
    // which makes the workbook, and before the steps that use them. The caller sets up its
    // technician and scripted boxes and then clicks cmdPortOK itself.
    frmCalibrateReadHead& Begin(const QString& serial,
                                const std::vector<std::pair<QString, double>>& targets) {
        basic::Clock::SetSpeed(20.0);
        frmCalibrateReadHead& window = Welcome(QStringLiteral("Ann"), serial);
        EXPECT_TRUE(window.WorkbookCreated);
        for (const auto& [name, value] : targets)
            window.TestWorkbook().Names().Item(name).RefersToRange().SetValue(value);
        window.optComPort[1]->click();
        return window;
    }
    // Has the form WaitFor expects, so it serves as the condition as it is.
    static bool Closed() { return frmCalibrateReadHead::Loaded() == nullptr; }
};

TEST_F(ReadHeadStepTest, TheLowVoltageSearchEndsAtOnceOrBisects) {
    // In the first case 1.2 V already gives 0.0405, the current wanted, and the search ends there.
    // In the second 1.2 V is 0.002 too low, four times the tolerance, and 1.3 V gives 0.0445,
    // 0.002 too high; the middle, 1.25 V, gives 0.0425 and is taken.
    struct Case {
        const char* serial;
        double current;
        double tolerance;
        double finalLow;
    };
    // At 1.2 V the read head gives 0.0405 (and creeps up by 0.2 % at most);
    // 1.3 V gives 0.0445, 1.25 V 0.0425.
    for (const Case c :
         {Case{"RH-AtOnce", 0.0405, 0.001, 1.2}, Case{"RH-Bisect", 0.0425, 0.0005, 1.25}}) {
        // The case before ends with the light still on from its drift readings; both cases are to
        // start alike.
        fixture->setLight(sim::FixtureLight::Off);
        frmCalibrateReadHead& window =
            Begin(QString::fromLatin1(c.serial),
                  {{QStringLiteral("DesiredCurrent"), c.current},
                   {QStringLiteral("DesiredCurrentTolerance"), c.tolerance}});
        Technician technician(*fixture);
        window.cmdPortOK.click();
        ASSERT_TRUE(WaitFor(Closed, 240.0)) << c.serial;
        const excel::Workbook saved = OpenSaved(QString::fromLatin1(c.serial));
        EXPECT_DOUBLE_EQ(Cell(saved, QStringLiteral("ActualFinalLowVoltage")).toDouble(),
                         c.finalLow)
            << c.serial;
        EXPECT_NEAR(Cell(saved, QStringLiteral("ActualCurrent")).toDouble(), c.current, c.tolerance)
            << c.serial;
        // Closed here so that the second case does not start with the first one's workbook open.
        saved.Close(false);
    }
}

TEST_F(ReadHeadStepTest, NoCurrentIsAnErrorOfThatRun) {
    frmCalibrateReadHead& window = Begin(QStringLiteral("RH-NoCurrent"), {});
    Technician technician(*fixture);
    bool dropped = false;
    // The hook adds the fault the first time the step is seen and returns false, so the technician
    // goes on working as usual. Adding it earlier would hit the runs of the scan instead.
    technician.first = [&](frmCalibrateReadHead& w) {
        if (!dropped && w.Shown(w.fraSetFinalLowVoltage)) {
            simulator.addRunFault(*sim::RunFault::Parse("drop on B4"));
            dropped = true;
        }
        return false;
    };
    bool shown = false;
    dialogs->answer(vbOK, QStringLiteral("Error setting low voltage."),
                    QStringLiteral("The luminometer reported no current."), [&] { shown = true; });
    // The search's first measurement may start before the fault is in place:
    // then the next one meets it.
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor([&] { return shown; }, 240.0));
    EXPECT_TRUE(window.Shown(window.fraSetFinalLowVoltage));
    // After the error the step is not tried again by itself; the window waits on its frame for
    // Cancel.
    EXPECT_FALSE(window.StepTimerOn());
    EXPECT_TRUE(excel::IsEmpty(Cell(window.TestWorkbook(), QStringLiteral("ActualCurrent"))));
    window.cmdCancel.click();
    EXPECT_TRUE(Closed());
}

TEST_F(ReadHeadStepTest, AMacroThatSetsNothingIsReportedAfterItsBound) {
    // No sample reaches twice the largest rate: the macro sets nothing.
    frmCalibrateReadHead& window =
        Begin(QStringLiteral("RH-NoMacro"), {{QStringLiteral("PlateauFraction"), 2.0}});
    Technician technician(*fixture);
    bool shown = false;
    dialogs->answer(vbOK, {}, QStringLiteral("The test workbook gave no final high voltage."),
                    [&] { shown = true; });
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor([&] { return shown; }, 240.0));
    // The test has not moved on to the final voltages: without the macro's value there is no
    // target for them.
    EXPECT_EQ(window.TestStep, 3);
    EXPECT_TRUE(
        excel::IsEmpty(Cell(window.TestWorkbook(), QStringLiteral("DesiredFinalHighVoltage"))));
    window.cmdCancel.click();
    EXPECT_TRUE(Closed());
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

TEST_F(ReadHeadStepTest, CancelDuringARunEndsItsWaitThenCloses) {
    frmCalibrateReadHead& window = Begin(QStringLiteral("RH-Cancel"), {});
    Technician technician(*fixture);
    bool silenced = false;
    bool cancelled = false;
    // Silences the instrument once the scan is shown, so that a run is still waiting when Cancel
    // is clicked. The flag is set before that click, because another one after the run has ended
    // would close the window.
    technician.first = [&](frmCalibrateReadHead& w) {
        if (!silenced && w.Shown(w.fraScanThroughHighVoltageRange)) {
            simulator.addRunFault(*sim::RunFault::Parse("silence on B4"));
            silenced = true;
        }
        if (w.RunInProgress && !cancelled) {
            cancelled = true;
            w.cmdCancel.click();
            return true;
        }
        return false;
    };
    bool shown = false;
    dialogs->answer(vbOK, {}, QStringLiteral("High-voltage scan cancelled, by your request"),
                    [&] { shown = true; });
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor([&] { return shown; }, 240.0));
    // The box is answered while the cancelled step is still finishing, so the end of the run is
    // waited for separately.
    EXPECT_TRUE(WaitFor([&] { return !window.RunInProgress; }));
    // The first click ended the wait and nothing more; it takes the second to close the window.
    EXPECT_FALSE(Closed());
    window.cmdCancel.click();
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("RH-Cancel"))));
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
    // The DMM's port is free again; the instrument stays connected.
    serial::CommControl again;
    // A second control can open COM 2 only if the window has let go of it. SetPortOpen throws when
    // it fails.
    again.SetCommPort(MeterPort);
    EXPECT_NO_THROW(again.SetPortOpen(true));
    EXPECT_TRUE(MainWindow().comPort.PortOpen());
}

TEST_F(ReadHeadStepTest, CancelWhileConnectingClosesAfterTheConnection) {
    frmCalibrateReadHead& window = Begin(QStringLiteral("RH-Connect"), {});
    Technician technician(*fixture);
    bool connectWasCancelled = false;
    // Takes the place of the routine from SetUp and clicks Cancel in the middle of the connecting.
    // Returning true makes the connection succeed, so the closing can be put down to the click.
    InstrumentConnection::SetRoutine([&](bool) {
        // The technician cancels while the connection is being made.
        frmCalibrateReadHead::Loaded()->cmdCancel.click();
        // Still loaded straight after the click: the window must not go away under the code that
        // is waiting for this routine to return.
        connectWasCancelled = frmCalibrateReadHead::Loaded() != nullptr;
        return true;
    });
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor(Closed, 240.0));
    EXPECT_TRUE(connectWasCancelled);
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("RH-Connect"))));
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

TEST_F(ReadHeadStepTest, AFailedConnectionAbandonsTheScan) {
    // Read by the routine when the scan asks for its connection; the one made in SetUp is not
    // affected.
    instrumentAnswers = false;
    frmCalibrateReadHead& window = Begin(QStringLiteral("RH-NoLink"), {});
    Technician technician(*fixture);
    bool shown = false;
    dialogs->answer(
        vbOK,
        QStringLiteral("START abandoned, in frmCalibrateReadHead:ScanThroughHighVoltageRange."),
        QStringLiteral("Cannot reconnect with Aldera"), [&] { shown = true; });
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor([&] { return shown; }, 240.0));
    // Only Cancel goes on from here: the step's timer does not try it again
    // (a second box would be one the script does not answer).
    for (int tick = 0; tick < 3; ++tick) {
        // The handler is called directly, so the check does not depend on whether the timer itself
        // is still running.
        window.tmrReadHeadTest_Timer();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window.TestStep, 3);
    // Still the one box from the failed connection, so none of the three ticks tried again.
    EXPECT_EQ(dialogs->boxes().size(), 1u);
    window.cmdCancel.click();
    EXPECT_TRUE(Closed());
}

TEST_F(ReadHeadStepTest, EndOfRangeEndsTheScanWithTheReadingItAccepts) {
    frmCalibrateReadHead& window = Begin(QStringLiteral("RH-EndOfRange"), {});
    Technician technician(*fixture);
    long rowsAtClick = 0;
    technician.first = [&](frmCalibrateReadHead& w) {
        // Zero stands for not clicked yet. The click is made between runs, when the number of rows
        // is not about to change, and after at least three samples, so that the macro has a scan
        // to choose from.
        if (rowsAtClick == 0 && w.Shown(w.fraScanThroughHighVoltageRange) && !w.RunInProgress) {
            const excel::Range scan = w.TestWorkbook()
                                          .Names()
                                          .Item(QStringLiteral("ScanOfHighVoltageRange"))
                                          .RefersToRange();
            if (scan.RowsCount() >= 3) {
                rowsAtClick = scan.RowsCount();
                w.cmdEndOfRangeOnPotentiometer.click();
            }
        }
        return false;
    };
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor(Closed, 240.0));
    ASSERT_GE(rowsAtClick, 3);
    const excel::Workbook saved = OpenSaved(QStringLiteral("RH-EndOfRange"));
    const excel::Range scan =
        saved.Names().Item(QStringLiteral("ScanOfHighVoltageRange")).RefersToRange();
    // The reading accepted after the click is measured and recorded, then
    // the scan ends; the 20 rows below are clear.
    EXPECT_EQ(scan.RowsCount(), rowsAtClick + 1);
    EXPECT_TRUE(excel::IsEmpty(
        scan.Offset(scan.RowsCount(), 0).Resize(20, 2).Value().toList().last().toList().last()));
    EXPECT_GT(Cell(saved, QStringLiteral("DesiredFinalHighVoltage")).toDouble(), 0.0);
}

TEST_F(ReadHeadStepTest, TheRateCountsTheLastTenOfTwelveAndNoneOfTwo) {
    // The first sample reports two counts, the second twelve.
    for (const char* rule : {"field readings=5,6 on B4 #1",
                             "field readings=900,900,10,10,10,10,10,10,10,10,10,10 on B4 #2"}) {
        std::string error;
        const auto fault = sim::RunFault::Parse(rule, &error);
        ASSERT_TRUE(fault) << error;
        simulator.addRunFault(*fault);
    }
    frmCalibrateReadHead& window = Begin(QStringLiteral("RH-Rates"), {});
    Technician technician(*fixture);
    window.cmdPortOK.click();
    ASSERT_TRUE(WaitFor(Closed, 240.0));
    const excel::Workbook saved = OpenSaved(QStringLiteral("RH-Rates"));
    const excel::Range scan =
        saved.Names().Item(QStringLiteral("ScanOfHighVoltageRange")).RefersToRange();
    const QVariant none = scan.Cells(1, 2).Value();
    // A rate of zero has to be written as a number. An empty cell would also convert to 0, so the
    // type is checked as well.
    EXPECT_EQ(none.typeId(), QMetaType::Int);
    EXPECT_EQ(none.toInt(), 0);
    EXPECT_EQ(scan.Cells(2, 2).Value().toInt(), 100);
    // The third sample has no fault on it and gives an ordinary rate, so the scan went on past the
    // two odd ones.
    EXPECT_GT(scan.Cells(3, 2).Value().toInt(), 100);
}

} // namespace
} // namespace readheadtest
