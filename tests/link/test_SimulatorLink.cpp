// Every operation against the simulated instrument: in-process for the
// operations and their faults, on a pseudo-terminal through the real serial
// control for the serial path.
#include "DownloadFixtures.h"
#include "LinkTestSupport.h"
#include "core/frmMain.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "support/ScriptedDialogs.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace linktest;
using sim::Fault;

namespace {

// ---- In-process ---------------------------------------------------------

TEST_F(SimulatorLinkTest, ParametersRoundTrip) {
    // A QString() result means success throughout these operations, since failures come back as
    // text. -1 checks the sign: it travels as 32 bits, so the simulator holds 0xFFFFFFFF while
    // ReadParameter must return the signed -1.
    EXPECT_EQ(modQlon::WriteParameter(5, -1), QString());
    std::int32_t value = 0;
    EXPECT_EQ(modQlon::ReadParameter(5, value), QString());
    EXPECT_EQ(value, -1);
    EXPECT_EQ(simulator.parameter(5), 0xFFFFFFFFu);

    // The serial number is kept as parameter 9, four characters to a word with the first in the
    // lowest byte: A, B, 1, 2 are 0x41, 0x42, 0x31, 0x32, which gives 0x32314241.
    EXPECT_EQ(modQlon::WriteSerialNumber(QStringLiteral("AB12")), QString());
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("AB12"));
    EXPECT_EQ(simulator.parameter(9), 0x32314241u);
}

// The fault stays in force, so each repeat meets the same wrong echo and the write gives up. The
// failure text shows both values in hexadecimal: 100 is 64, sent back as 65, and the echo alone is
// padded to eight digits.
TEST_F(SimulatorLinkTest, WrongEchoesEndTheWriteAfterThreeSendings) {
    simulator.addFault(Fault::WrongValueEcho().on("C3"));
    EXPECT_EQ(modQlon::WriteParameter(5, 100),
              QStringLiteral("Parameter #05's value: 64 cannot be stored. It is echoed by the "
                             "luminometer as: 00000065"));
    EXPECT_EQ(ReceivedFrames(simulator).size(), 3);
}

// With the fault used up by the first sending, the second gets a true echo. Two frames and an
// empty result show that a repaired write reports nothing to its caller.
TEST_F(SimulatorLinkTest, AWrongEchoOnceIsRepaired) {
    simulator.addFault(Fault::WrongValueEcho().on("C3").once());
    EXPECT_EQ(modQlon::WriteParameter(5, 100), QString());
    EXPECT_EQ(ReceivedFrames(simulator).size(), 2);
}

TEST_F(SimulatorLinkTest, RecordParameters) {
    // Word 0 holds the value as the bits of a float (0x3F800000 is 1.0), and word 5 is left for
    // the stamp. The sixteen characters of the name exactly fill the four words between, so this
    // is also the longest name that leaves both ends untouched.
    modK731::RecordParameter record{0x3F800000, 0, 0, 0, 0, 0};
    modK731::PackTextIntoWords(QStringLiteral("Maintenance Done"), record);
    // The program's clock is set before the write because the stamp is taken from it; the date
    // read back is compared with this same moment.
    basic::Clock::SetNow(QDateTime(QDate(2026, 12, 17), QTime(12, 0, 0)));
    EXPECT_EQ(modK731::WriteStampedRecordParameter(22, record), QString());
    EXPECT_EQ(record[5], 0); // the caller's record is not stamped

    modK731::RecordParameter back{};
    EXPECT_EQ(modK731::ReadRecordParameter(22, back), QString());
    EXPECT_EQ(modK731::RecordName(back), QStringLiteral("Maintenance Done"));
    EXPECT_EQ(back[0], 0x3F800000);
    // The stamp may differ from the set time by a second either way, so the comparison is on the
    // absolute difference and not on equality.
    EXPECT_LE(std::abs(modK731::RecordStampDate(back).secsTo(
                  QDateTime(QDate(2026, 12, 17), QTime(12, 0, 0)))),
              1);

    // A reset record is not all zeros: its value becomes 0xBF800000, the bits of -1.0, and its
    // name becomes empty. Code that looks for an unused record has to test for that value, not for
    // 0.
    EXPECT_EQ(modK731::ResetRecordParameter(22), QString());
    EXPECT_EQ(modK731::ReadRecordParameter(22, back), QString());
    EXPECT_EQ(back[0], static_cast<std::int32_t>(0xBF800000u));
    EXPECT_EQ(modK731::RecordName(back), QString());
}

TEST_F(SimulatorLinkTest, WordsAndStatus) {
    QString word;
    EXPECT_EQ(modQlon::Peek(QStringLiteral("0F002"), word), QString());
    EXPECT_EQ(word, QStringLiteral("00C0"));
    // Poke takes a number and Peek gives back four hexadecimal digits as text, so 72 returns as
    // 0048. Reading the same address again proves that the word was stored, not merely
    // acknowledged.
    EXPECT_EQ(modQlon::Poke(QStringLiteral("0F170"), 72), QString());
    EXPECT_EQ(modQlon::Peek(QStringLiteral("0F170"), word), QString());
    EXPECT_EQ(word, QStringLiteral("0048"));
    EXPECT_EQ(modQlon::HowAreYou(), 0); // idle with the tray in
}

// Like a parameter write, a word request is sent three times before it fails. The caller's word
// stays empty, so an answer that names another address does not leak into the result.
TEST_F(SimulatorLinkTest, WordRequestsWithWrongAddressEchoes) {
    simulator.addFault(Fault::WrongNumberEcho().on("F1"));
    QString word;
    EXPECT_EQ(modQlon::Peek(QStringLiteral("0F002"), word),
              QStringLiteral("Peek function cannot read the address: 0F002"));
    EXPECT_EQ(word, QString());
    EXPECT_EQ(ReceivedFrames(simulator).size(), 3);
}

TEST_F(SimulatorLinkTest, EjectMovesThenStopsOrSticks) {
    EXPECT_EQ(modQlon::EjectTray(), QString());
    EXPECT_EQ(simulator.instrument().tray, sim::TrayPosition::Ejected);
    // The three outcomes share one simulator, so the order matters: the tray is freed again before
    // the status fault is added, and the last failure can then come from the status alone. That
    // failure text ends with the status character received.
    simulator.update([](sim::Instrument& i) { i.trayStuck = true; });
    EXPECT_EQ(modQlon::EjectTray(), modQlon::sCannotEjectMechanismStuck);
    simulator.update([](sim::Instrument& i) { i.trayStuck = false; });
    simulator.addFault(Fault::RequestStatus('9').on("B7").once());
    EXPECT_EQ(modQlon::EjectTray(), modQlon::sCannotEjectRequestStatus + QStringLiteral(" 9"));
}

TEST_F(SimulatorLinkTest, ReleaseMotorsWaitsUntilReleased) {
    EXPECT_EQ(modQlon::ReleaseMotors(), QString());
    const QStringList frames = ReceivedFrames(simulator);
    // A fatal check, because first() on an empty list would be undefined behaviour.
    ASSERT_GE(frames.size(), 2);
    EXPECT_EQ(frames.first(), QStringLiteral("Release motors!(cB9rFFFF)"));
    // One frame asks for the release, then come the polls answered as busy, then the poll that
    // finds the motors released. With three busy polls, for example, that makes five frames.
    EXPECT_EQ(frames.size(), 1 + simulator.timing().releaseBusyPolls + 1);
}

// The steps follow the order a run needs: the recipe is defined, the table cleared, wells
// associated with the recipe by name, and the run started. The simulator must then hold the recipe
// text unchanged and one table entry for each of the two wells.
TEST_F(SimulatorLinkTest, ProgrammingARun) {
    QString reply;
    EXPECT_EQ(modK731::DefineRecipe(QStringLiteral("Dummy"),
                                    QStringLiteral("MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;"), reply),
              QString())
        << reply.toStdString();
    EXPECT_EQ(modK731::ClearAssociationTable(reply), QString());
    EXPECT_EQ(modK731::AppendToAssociation(QStringLiteral("A1Dummy; A2Dummy; "), reply), QString())
        << reply.toStdString() << reply.toStdString();
    EXPECT_EQ(modK731::StartRun(reply), QString()) << reply.toStdString();
    EXPECT_EQ(simulator.recipes().at("Dummy"), "MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;");
    ASSERT_EQ(simulator.associationTable().size(), 2u);
    EXPECT_EQ(simulator.runs().size(), 1u);
}

TEST_F(SimulatorLinkTest, BadStatusesAreFailures) {
    QString reply;
    // The fault applies to one BL frame. The failure text names which of the two statuses was bad,
    // REQUEST here and INSTRUMENT for the start below, and the reply is still handed to the caller
    // for its details.
    simulator.addFault(Fault::RequestStatus('7').on("BL").once());
    EXPECT_EQ(modK731::ClearAssociationTable(reply),
              QStringLiteral("Cannot clear the Association table. REQUEST status code: 7"));
    EXPECT_FALSE(reply.isEmpty());
    // A recipe and an association are put in place first, so that the injected status is what
    // makes the start fail.
    EXPECT_EQ(modK731::DefineRecipe(QStringLiteral("D"), QStringLiteral("W1;"), reply), QString());
    EXPECT_EQ(modK731::AppendToAssociation(QStringLiteral("A1D; "), reply), QString());
    simulator.addFault(Fault::InstrumentStatus('3').on("B3").once());
    EXPECT_EQ(modK731::StartRun(reply),
              QStringLiteral("Cannot start the run. INSTRUMENT status code: 3"));
}

TEST_F(SimulatorLinkTest, MotorCalibrations) {
    // The two calibrations differ, so head and tray exchanged on the way back would show.
    simulator.update([](sim::Instrument& i) {
        i.measuredHeadCalibration = 291;
        i.measuredTrayCalibration = 935;
    });
    // Waits counted on the program's clock pass a thousand times faster, which keeps the
    // measurement short.
    basic::Clock::SetSpeed(1000.0);
    std::int32_t head = 0;
    std::int32_t tray = 0;
    QString reply;
    EXPECT_EQ(modK731::ReadMotorCalibrations(head, tray, reply), QString()) << reply.toStdString();
    EXPECT_EQ(head, 291);
    EXPECT_EQ(tray, 935);
}

// A silent instrument never holds the program: each operation ends at its
// bound with its own failure.
TEST_F(SimulatorLinkTest, SilenceEndsEveryWaitAtItsBound) {
    // No frame type is named, so the silence covers whatever is sent.
    simulator.addFault(Fault::Silence());
    FastClock();
    QString reply;
    QString word;
    std::int32_t value = 0;
    std::int32_t head = 0;
    std::int32_t tray = 0;
    modK731::RecordParameter record{};
    // The operations run here, one after another in the order listed, while the array is being
    // filled; the loop below only examines their texts.
    const QString results[] = {
        modQlon::ReadParameter(1, value),
        modQlon::WriteParameter(1, 2),
        modQlon::WriteSerialNumber(QStringLiteral("AB12")),
        modQlon::Peek(QStringLiteral("0F160"), word),
        modQlon::Poke(QStringLiteral("0F170"), 1),
        modQlon::EjectTray(),
        modK731::ReadRecordParameter(22, record),
        modK731::WriteRecordParameter(22, record),
        modK731::ResetRecordParameter(22),
        modK731::DefineRecipe(QStringLiteral("D"), QStringLiteral("W1;"), reply),
        modK731::ClearAssociationTable(reply),
        modK731::AppendToAssociation(QStringLiteral("A1 D; "), reply),
        modK731::StartRun(reply),
        modK731::ReadMotorCalibrations(head, tray, reply),
    };
    for (const QString& result : results)
        EXPECT_TRUE(result.contains(QStringLiteral("did not answer"))) << result.toStdString();
    // HowAreYou returns a number and has no text for a failure. Silence gives 0, the same value as
    // idle with the tray in, so a caller cannot tell the two apart by it.
    EXPECT_EQ(modQlon::HowAreYou(), 0);
    EXPECT_TRUE(modQlon::ReleaseMotors().contains(QStringLiteral("did not answer")));
}

// Every frame the program writes, from connect to goodbye, as the program
// writes it: the instrument finds nothing in them that breaks the link's
// rules (command texts, addresses, trailers, frame ends, record line ends),
// and every kind of frame the link sends is among them.
TEST_F(PtyConnectionTest, TheProgramsFramesBreakNoRule) {
    // Fatal, because everything after it needs the connection.
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    // A keep-alive tick that finds no command since the one before.
    modQlon::LastKeepAliveTime = basic::Clock::Now();
    // The last command is placed thirty seconds before the last tick, and the timer's handler is
    // then called directly, so the test does not wait for a real interval.
    modQlon::LastCommandTime = modQlon::LastKeepAliveTime.addSecs(-30);
    MainWindow().tmrConnectionWithQuillon_Timer();

    QString reply;
    QString word;
    std::int32_t value = 0;
    std::int32_t head = 0;
    std::int32_t tray = 0;
    modK731::RecordParameter record{0x3F800000, 0, 0, 0, 0, 0};
    modK731::PackTextIntoWords(QStringLiteral("Maintenance Done"), record);
    EXPECT_EQ(modQlon::HowAreYou(), 0); // idle, tray in
    EXPECT_EQ(modQlon::EjectTray(), QString());
    EXPECT_EQ(modQlon::EjectTray(), QString());
    EXPECT_EQ(modQlon::ReleaseMotors(), QString());
    EXPECT_EQ(modQlon::ReadParameter(9, value), QString());
    EXPECT_EQ(modQlon::WriteParameter(5, -1), QString());
    EXPECT_EQ(modQlon::WriteSerialNumber(QStringLiteral("AB12")), QString());
    EXPECT_EQ(modQlon::Peek(QStringLiteral("0F002"), word), QString());
    EXPECT_EQ(modQlon::Poke(QStringLiteral("0F170"), 72), QString());
    EXPECT_EQ(modK731::WriteStampedRecordParameter(22, record), QString());
    EXPECT_EQ(modK731::ReadRecordParameter(22, record), QString());
    EXPECT_EQ(modK731::ReadMotorCalibrations(head, tray, reply), QString()) << reply.toStdString();
    EXPECT_EQ(modK731::DefineRecipe(QStringLiteral("Dummy"),
                                    QStringLiteral("MS;Rp,S,200m,2;Xp;T1s,1;W1;Xx;"), reply),
              QString())
        << reply.toStdString();
    EXPECT_EQ(modK731::ClearAssociationTable(reply), QString());
    EXPECT_EQ(modK731::AppendToAssociation(QStringLiteral("A1Dummy; A2Dummy; "), reply), QString())
        << reply.toStdString();
    EXPECT_EQ(modK731::StartRun(reply), QString()) << reply.toStdString();
    // Nothing is returned to check here; the frame it sends is judged with the others by the
    // violations at the end.
    modQlon::CancelRecipe();
    {
        const QString path = folders.programFolder + QStringLiteral("/Firmware/Low.hex");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(HexFixture("Low04"));
        // Closed before the download opens it, so that the whole fixture is on disk.
        file.close();
        TextFile hex = OpenForDownload(path);
        // The scripted dialogs live as long as this block and answer the box that ends the
        // download, which would otherwise wait for a user.
        testsupport::ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, QStringLiteral("Download completed"));
        EXPECT_EQ(modQlon::DownloadHexFile(hex, false), QString());
    }
    // The connection is assured again after the download, so that the goodbye goes out on a
    // working link.
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), modQlon::ConnectResult::Connected);
    EXPECT_TRUE(modQlon::Goodbye());

    EXPECT_EQ(simulator.violations(), std::vector<std::string>{});
    QSet<QString> types;
    for (const sim::ReceivedFrame& frame : simulator.received())
        types.insert(QString::fromStdString(frame.frame.type));
    // This checks presence, not number or order, and a type outside the list passes unnoticed. A
    // new kind of frame therefore needs both a call above and an entry here. Elsewhere in these
    // tests C1 and C3 belong to reading and writing a parameter, F1 to Peek, and B7 to the tray.
    for (const char* type : {"A1", "A3", "A4", "A6", "B1", "B3", "B5", "B7", "B9", "BA", "BL", "BM",
                             "C1", "C3", "E1", "E3", "F1", "F3"})
        EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
}

// ---- On a pseudo-terminal through the serial control --------------------

// The clock stands still while the instrument owes the program an answer, so
// that a busy machine never runs out a bound these cases do not test; the
// silent instrument's bound passes while it is silent of its own accord.
TEST_F(PtyLinkTest, RequestsOverTheSerialLine) {
    ledger.HoldClockWhileOwed();
    EXPECT_EQ(modQlon::HowAreYou(), 0); // idle with the tray in
    // 123456 does not fit in sixteen bits, so a value cut to its lower half on the line would be
    // noticed.
    EXPECT_EQ(modQlon::WriteParameter(7, 123456), QString());
    std::int32_t value = 0;
    EXPECT_EQ(modQlon::ReadParameter(7, value), QString());
    EXPECT_EQ(value, 123456);
    EXPECT_EQ(modQlon::EjectTray(), QString());
    QString word;
    EXPECT_EQ(modQlon::Peek(QStringLiteral("0F002"), word), QString());
    EXPECT_EQ(word, QStringLiteral("00C0"));
    EXPECT_EQ(simulator.violations(), std::vector<std::string>{});
}

TEST_F(PtyLinkTest, FramesForAnotherHostStayUntilAReplyReceiverRemovesThem) {
    ledger.HoldClockWhileOwed();
    // The extra frame arrives ahead of the true reply and starts with (d, where this program's
    // frames start with (c. ReadParameter must pass over it, succeed with its own reply and leave
    // the stranger in ReceiveBuffer; the next exchange, HowAreYou, clears it.
    simulator.addFault(Fault::FrameBefore("(dC209000000924FFFF)").on("C1").once());
    std::int32_t value = 0;
    EXPECT_EQ(modQlon::ReadParameter(9, value), QString());
    EXPECT_TRUE(modQlon::ReceiveBuffer.contains(QStringLiteral("(dC209000000924FFFF)")));
    EXPECT_EQ(modQlon::HowAreYou(), 0); // idle with the tray in
    EXPECT_FALSE(modQlon::ReceiveBuffer.contains(QStringLiteral("(dC2")));
}

TEST_F(PtyLinkTest, MotorCalibrationsOverTheSerialLine) {
    ledger.HoldClockWhileOwed();
    basic::Clock::SetSpeed(20.0);
    simulator.update([](sim::Instrument& i) {
        // 0x0123 is 291 and 0x03A7 is 3 * 256 + 167 = 935, the numbers expected below.
        i.measuredHeadCalibration = 0x0123;
        i.measuredTrayCalibration = 0x03A7;
    });
    std::int32_t head = 0;
    std::int32_t tray = 0;
    QString reply;
    EXPECT_EQ(modK731::ReadMotorCalibrations(head, tray, reply), QString());
    EXPECT_EQ(head, 291);
    EXPECT_EQ(tray, 935);
}

TEST_F(PtyLinkTest, SilenceOverTheSerialLineEndsAtTheBound) {
    ledger.HoldClockWhileOwed();
    // Limited to C1, the request that ReadParameter sends.
    simulator.addFault(Fault::Silence().on("C1"));
    // At fifty times real speed the five-second bound passes in about a tenth of a second.
    basic::Clock::SetSpeed(50.0);
    std::int32_t value = 0;
    EXPECT_EQ(modQlon::ReadParameter(1, value),
              QStringLiteral("The luminometer did not answer a READ PARAMETER within 5 seconds."));
}

// A lost line is reported differently from a silent instrument: ReadParameter throws instead of
// returning a failure text, so a caller that checks only the text does not handle it.
TEST_F(PtyLinkTest, AHungUpLineRaisesThePortError) {
    server->hangUp();
    std::int32_t value = 0;
    EXPECT_THROW(modQlon::ReadParameter(1, value), serial::PortError);
}

} // namespace
