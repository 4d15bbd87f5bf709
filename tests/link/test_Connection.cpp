// Connecting to the instrument, reading its identity, the pump warning, the
// offers of newer files, the boot state, goodbye and the keep-alive.
#include "ConnectionFixtures.h"
#include "core/ProgramVersion.h"
#include "runtime/Basic.h"
#include "support/ScriptedDialogs.h"

#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace linktest;
using modQlon::ConnectResult::Cancelled;
using modQlon::ConnectResult::Connected;
using modQlon::ConnectResult::NoAnswer;
using modQlon::ConnectResult::NotOpened;
using sim::Fault;
using testsupport::ScriptedDialogs;

namespace {

const QString WhoAreYou = QStringLiteral("Who are you?(@A1FFFF)");

// An identity reply as the instrument sends it.
struct Identity {
    QChar address = u'@';
    QChar state = u'0';
    QString pumps = QStringLiteral("YYX");
    QString firmware = QStringLiteral("030f");
    QString softlogic = QStringLiteral("0201");
    QString serial = QStringLiteral("K001");
    QString model = QStringLiteral("K731");

    QString text() const {
        return QStringLiteral("(") + address + QStringLiteral("A2") + model +
               QStringLiteral("0100") + firmware + softlogic + QStringLiteral("C") + serial +
               state + pumps + QStringLiteral("FFFF)\r\n");
    }
};

Identity connectedIdentity() {
    Identity identity;
    identity.address = u'c';
    identity.state = u'3';
    return identity;
}

// The reply to "Read Parameter:" 18 with this word.
QString pumpWordReply(std::uint32_t word) {
    return QStringLiteral("(cC2120%1FFFF)\r\n")
        .arg(QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0')).toUpper());
}

QString versionDigits() {
    const ProgramVersion v = CurrentProgramVersion();
    return QString::number((v.major * 10 + v.minor) * 100 + v.revision);
}

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ---- Identity and connect, byte by byte ------------------------------------

TEST_F(ScriptedConnectionTest, PlainConnectSendsExactFramesAndReadsTheIdentity) {
    basic::Clock::SetSpeed(10.0);
    const QDateTime start(QDate(2026, 12, 17), QTime(15, 25, 53));
    basic::Clock::SetNow(start);
    line.Reply(Identity{}.text());
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));

    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    const QDateTime end = basic::Clock::Now();

    // The connect request carries the clock's time to the nearest second; the
    // clock runs on during the exchange, so it is a second between the
    // exchange's start and its end.
    const QString before = WhoAreYou + QStringLiteral("\r\n") +
                           QStringLiteral("Connect to me!(cA3") + versionDigits() +
                           QStringLiteral("oHIc");
    const QString after =
        QStringLiteral("FFFF)\r\n") + QStringLiteral("Read Parameter:(cC112FFFF)\r\n");
    const QString written = line.Written();
    ASSERT_TRUE(written.startsWith(before) && written.endsWith(after)) << written.toStdString();
    bool isNumber = false;
    const std::int64_t seconds =
        written.mid(before.size(), written.size() - before.size() - after.size())
            .toLongLong(&isNumber, 16);
    ASSERT_TRUE(isNumber) << written.toStdString();
    EXPECT_GE(seconds, basic::LocalUnixSeconds(start.addMSecs(500)));
    EXPECT_LE(seconds, basic::LocalUnixSeconds(end.addMSecs(500)));
    EXPECT_EQ(written, before + basic::Hex(seconds) + after);
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_EQ(modQlon::BootVersion, QStringLiteral("0.1.00"));
    EXPECT_EQ(modQlon::FirmwareVersion, QStringLiteral("0.3.0f"));
    EXPECT_EQ(modQlon::SoftlogicVersion, QStringLiteral("0.2.01"));
    EXPECT_EQ(modQlon::BoardRevision, QStringLiteral("C"));
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("K001"));
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("YYX"));
    EXPECT_EQ(modQlon::PumpsInitialized, QStringLiteral("2"));
    EXPECT_TRUE(modQlon::KineticsSupported);
    EXPECT_EQ(modQlon::LastKeepAliveTime, modQlon::LastCommandTime);
    EXPECT_TRUE(MainWindow().tmrConnectionWithQuillon.isActive());
}

TEST_F(ScriptedConnectionTest, AnInstrumentConnectedToThisHostIsNotAskedToConnectAgain) {
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(line.Frames(),
              QStringList({WhoAreYou, QStringLiteral("Read Parameter:(cC112FFFF)")}));
}

// What the program reads of each form of the connected identity reply.
struct IdentityForm {
    const char* name;
    QString pumps, firmware, serial;
    QString pumpStatusBefore;
    QString pumpStatus, pumpsInitialized, serialNumber;
    bool kinetics;
};

class IdentityForms : public ScriptedConnectionTest,
                      public ::testing::WithParamInterface<IdentityForm> {};

TEST_P(IdentityForms, AreReadIntoTheLinkState) {
    const IdentityForm& form = GetParam();
    Identity identity = connectedIdentity();
    identity.pumps = form.pumps;
    identity.firmware = form.firmware;
    identity.serial = form.serial;
    modQlon::PumpStatus = form.pumpStatusBefore;
    line.Reply(identity.text());
    line.Reply(pumpWordReply(0x1));
    ScriptedDialogs dialogs;
    dialogs.answerAnyWithDefault(); // a pump warning is not the subject here

    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(modQlon::PumpStatus, form.pumpStatus);
    EXPECT_EQ(modQlon::PumpsInitialized, form.pumpsInitialized);
    EXPECT_EQ(modQlon::SerialNumber, form.serialNumber);
    EXPECT_EQ(modQlon::KineticsSupported, form.kinetics);
    EXPECT_EQ(modQlon::EventLogFile.isOpen(), !form.serialNumber.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Connection, IdentityForms,
    ::testing::Values(
        IdentityForm{"ThreePumpLetters", "YNX", "030f", "K001", "", "YNX", "2", "K001", true},
        IdentityForm{"OnePumpDigit", "1", "030f", "K001", "NNX", "NNX", "1", "K001", true},
        IdentityForm{"NoSerialNumber", "YYX", "030f", QString(QChar(1)) + "   ", "", "YYX", "2", "",
                     true},
        IdentityForm{"FirmwareBeforeKinetics", "YYX", "030d", "K001", "", "YYX", "2", "K001",
                     false},
        IdentityForm{"FirmwareWithKinetics", "YYX", "030e", "K001", "", "YYX", "2", "K001", true},
        IdentityForm{"LaterFirmware", "YYX", "031a", "K001", "", "YYX", "2", "K001", true},
        IdentityForm{"SerialAsGiven", "YYX", "030f", "../x", "", "YYX", "2", "../x", true}),
    [](const ::testing::TestParamInfo<IdentityForm>& info) { return info.param.name; });

TEST_F(ScriptedConnectionTest, TheFilesOfAnOddSerialNumberStayInTheDataFolder) {
    Identity identity = connectedIdentity();
    identity.serial = QStringLiteral("../x");
    line.Reply(identity.text());
    line.Reply(pumpWordReply(0x2));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("../x"));
    EXPECT_TRUE(QFile::exists(folders.dataFolder + QStringLiteral("/EventLogs/___x.txt")));
    EXPECT_TRUE(QFile::exists(folders.dataFolder + QStringLiteral("/StepCounts/___x.txt")));
}

// Replies the program must ignore: after three identity requests it gives up.
struct IgnoredReply {
    const char* name;
    QString reply;
};

class IgnoredReplies : public ScriptedConnectionTest,
                       public ::testing::WithParamInterface<IgnoredReply> {};

TEST_P(IgnoredReplies, EndInNoAnswer) {
    for (int i = 0; i < 3; ++i)
        line.Reply(GetParam().reply);
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_EQ(line.Frames(), QStringList({WhoAreYou, WhoAreYou, WhoAreYou}));
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

Identity otherModel() {
    Identity identity;
    identity.model = QStringLiteral("K999");
    return identity;
}

INSTANTIATE_TEST_SUITE_P(
    Connection, IgnoredReplies,
    ::testing::Values(IgnoredReply{"Nothing", QString()},
                      IgnoredReply{"OtherModel", otherModel().text()},
                      // 29 characters between "(" and ")": one short of a usable reply.
                      IgnoredReply{"TooShort",
                                   QStringLiteral("(@A2K7310100030f0201CK0010FFF)\r\n")},
                      IgnoredReply{"OtherHostsSession",
                                   QStringLiteral("(ZA2K7310100030f0201CK0013YYXFFFF)\r\n")}),
    [](const ::testing::TestParamInfo<IgnoredReply>& info) { return info.param.name; });

TEST_F(ScriptedConnectionTest, AConnectRequestUnansweredTenTimesEndsInNoAnswer) {
    line.Reply(Identity{}.text());
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    const QStringList frames = line.Frames();
    ASSERT_EQ(frames.size(), 11);
    EXPECT_EQ(frames.filter(QStringLiteral("Connect to me!")).size(), 10);
}

TEST_F(ScriptedConnectionTest, AReplyForThisHostThatIsNotConnectedLeadsToConnecting) {
    // The instrument lost this host's session: it answers to the host's
    // address but not in state "3".
    Identity lapsed = connectedIdentity();
    lapsed.state = u'2';
    line.Reply(lapsed.text());
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    const QStringList frames = line.Frames();
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0], WhoAreYou);
    EXPECT_TRUE(frames[1].startsWith(QStringLiteral("Connect to me!(cA3")));
}

TEST_F(ScriptedConnectionTest, TheConnectRequestsGoOnFromTheIdentityRequestThatLedToThem) {
    Identity lapsed = connectedIdentity();
    lapsed.state = u'0';
    line.Reply(QString());
    line.Reply(lapsed.text()); // to the second identity request
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    // Two identity requests, then connect requests 3 to 10.
    EXPECT_EQ(line.Frames().filter(WhoAreYou).size(), 2);
    EXPECT_EQ(line.Frames().filter(QStringLiteral("Connect to me!")).size(), 8);
}

// A line that floods the program before the instrument answers: the
// identity check still finds the reply (the buffer keeps its newest
// characters), whatever fills the buffer up to its limit.
struct Flood {
    const char* name;
    const char* unit; // repeated up to the buffer's limit
};

class FloodedIdentity : public ScriptedConnectionTest,
                        public ::testing::WithParamInterface<Flood> {};

TEST_P(FloodedIdentity, StillConnects) {
    const QString unit = QString::fromLatin1(GetParam().unit);
    QString flood;
    while (flood.size() < modQlon::ReceiveBufferLimit)
        flood += unit;
    line.Arrive(flood);
    line.Reply(Identity{}.text());
    line.Reply(flood + connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("K001"));
}

INSTANTIATE_TEST_SUITE_P(
    Connection, FloodedIdentity,
    ::testing::Values(Flood{"Parentheses", ")"},
                      Flood{"OtherHostsReplies", "(dA2K7310100030f0201CK0013YYXFFFF)\r\n"},
                      Flood{"ShortUnaddressedFrames", "(@A2)"},
                      Flood{"ShortFramesForThisHost", "(c)"}),
    [](const ::testing::TestParamInfo<Flood>& info) { return info.param.name; });

// The reply arrives in two pieces, a poll apart: the poll that sees its ")"
// finds its start in what the poll before it had already looked at.
TEST_F(ScriptedConnectionTest, AReplyArrivingInPiecesIsFoundByTheLaterPoll) {
    const QString reply = connectedIdentity().text();
    const qsizetype half = reply.size() / 2;
    line.Reply(reply.left(half));
    line.Reply(pumpWordReply(0x2));
    line.ArriveEvery(0.15, reply.mid(half));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("K001"));
    EXPECT_EQ(line.Frames().first(), WhoAreYou);
}

// ---- The pump warning -----------------------------------------------------

struct PumpWarning {
    const char* name;
    QString pumps;
    std::uint32_t word;
    QString title; // empty: no warning
};

class PumpWarnings : public ScriptedConnectionTest,
                     public ::testing::WithParamInterface<PumpWarning> {};

TEST_P(PumpWarnings, AreShownWhenFewerPumpsAreInitializedThanFitted) {
    Identity identity = connectedIdentity();
    identity.pumps = GetParam().pumps;
    line.Reply(identity.text());
    line.Reply(pumpWordReply(GetParam().word));
    ScriptedDialogs dialogs;
    if (!GetParam().title.isEmpty())
        dialogs.answer(ui::vbOK, GetParam().title,
                       QStringLiteral("Click OK to go on with the injectors as they are"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    if (!GetParam().title.isEmpty()) {
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKCancel | ui::vbExclamation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Connection, PumpWarnings,
    ::testing::Values(PumpWarning{"OneOfTwo", "YXX", 0x702,
                                  "Warning: only 1 of 2 injector pumps is initialized."},
                      PumpWarning{"NoneOfThree", "XXX", 0x3,
                                  "Warning: none of the 3 injector pumps is initialized."},
                      PumpWarning{"TwoOfTwo", "YYX", 0x2, ""},
                      PumpWarning{"MoreThanFitted", "YYY", 0x1, ""}),
    [](const ::testing::TestParamInfo<PumpWarning>& info) { return info.param.name; });

TEST_F(ScriptedConnectionTest, CancelAtThePumpWarningClosesThePort) {
    Identity identity = connectedIdentity();
    identity.pumps = QStringLiteral("XXX");
    line.Reply(identity.text());
    line.Reply(pumpWordReply(0x2));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbCancel,
                   QStringLiteral("Warning: none of the 2 injector pumps is initialized."));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Cancelled);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(modQlon::EventLogFile.isOpen());
}

TEST_F(ScriptedConnectionTest, AnUnreadablePumpWordWarnsOfNothing) {
    Identity identity = connectedIdentity();
    identity.pumps = QStringLiteral("XXX");
    line.Reply(identity.text());
    line.Reply(QStringLiteral("(cC2129FFFF)\r\n")); // error status
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
}

// ---- Offers of newer files --------------------------------------------------

TEST_F(ScriptedConnectionTest, NewerFilesAreOfferedOncePerProgramRun) {
    folders.writeFirmwareFile(QStringLiteral("Softlogic.hex"),
                              "; Version 0.2.02\r\n:020000040000FA\r\n:00000001FF\r\n");
    folders.writeFirmwareFile(QStringLiteral("Firmware.hex"),
                              "; Version 0.3.0f\r\n:020000040000FA\r\n:00000001FF\r\n");
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    {
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, QStringLiteral("Requesting permission to download"),
                       QStringLiteral("A newer version of the instrument's softlogic"));
        // Until the download is there it fails; either way the connection
        // goes on.
        dialogs.answer(ui::vbOK, QStringLiteral("Downloading was not successful"));
        EXPECT_EQ(modQlon::AssureConnectionToQuillon(true), Connected);
        // The firmware file's version equals the instrument's: not offered.
        EXPECT_EQ(dialogs.boxes().size(), 2u);
    }
    modQlon::ForgetConnection();
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    ScriptedDialogs quiet;
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(true), Connected);
}

// ---- The per-instrument files -----------------------------------------------

TEST_F(ScriptedConnectionTest, AFileThatCannotBeOpenedClosesTheOthersAndThePort) {
    QDir(folders.dataFolder + QStringLiteral("/StepCounts")).removeRecursively();
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("In modShell, error in: AppendingToFile, at error "
                                            "ordinal:  8"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NotOpened);
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    for (const TextFile* file : {&modQlon::DarkCurrentsFile, &modQlon::EventLogFile,
                                 &modQlon::RejectedDataFile, &modQlon::StepCountsFile})
        EXPECT_FALSE(file->isOpen());
}

TEST_F(ScriptedConnectionTest, ForgettingWritesThePendingStepCountsOnce) {
    line.Reply(connectedIdentity().text());
    line.Reply(pumpWordReply(0x2));
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    modQlon::PendingStepCounts = QStringLiteral("2338,1145");
    modQlon::ForgetConnection();
    modQlon::ForgetConnection();
    EXPECT_EQ(fileText(folders.dataFolder + QStringLiteral("/StepCounts/K001.txt")),
              QStringLiteral("2338,1145\r\n"));
    EXPECT_TRUE(modQlon::SerialNumber.isEmpty());
    EXPECT_TRUE(modQlon::FirmwareVersion.isEmpty());
    EXPECT_EQ(modQlon::PumpStatus, QStringLiteral("YYX")); // kept
    EXPECT_FALSE(MainWindow().tmrConnectionWithQuillon.isActive());
}

// ---- On the pseudo-terminal -------------------------------------------------

TEST_F(PtyConnectionTest, ConnectsToTheSimulatorAndOpensTheInstrumentFiles) {
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    ASSERT_TRUE(simulator.session().has_value());
    EXPECT_EQ(simulator.session()->hostId, "oHIc");
    EXPECT_TRUE(simulator.violations().empty());
    const QStringList frames = ReceivedFrames(simulator);
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0], WhoAreYou);
    EXPECT_TRUE(frames[1].startsWith(QStringLiteral("Connect to me!(cA3") + versionDigits() +
                                     QStringLiteral("oHIc")));
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("K001"));
    for (const char* file : {"DarkCurrents/K001.txt", "EventLogs/K001.txt",
                             "EventLogs/K001RejectedData.txt", "StepCounts/K001.txt"})
        EXPECT_TRUE(QFile::exists(instrumentFile(QLatin1String(file)))) << file;
    EXPECT_TRUE(modQlon::StepCountsFile.isOpen());

    // Connecting again only checks the identity.
    simulator.clearLogs();
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(ReceivedFrames(simulator), QStringList({WhoAreYou}));
}

TEST_F(PtyConnectionTest, NoAnswerClosesThePortWithoutABox) {
    simulator.addFault(Fault::Silence().on("A1"));
    FastClock();
    ScriptedDialogs dialogs;
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    EXPECT_EQ(ReceivedFrames(simulator).size(), 3);
}

TEST_F(PtyConnectionTest, AFailedRecheckLeavesTheConnectionAsItWas) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    simulator.addFault(Fault::Silence());
    FastClock();
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_TRUE(MainWindow().comPort.PortOpen());
}

TEST_F(PtyConnectionTest, APortInUseIsNamed) {
    serial::CommControl other;
    other.SetCommPort(Port);
    other.SetPortOpen(true);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Cannot access the COM port"),
                   QStringLiteral("COM port 7 is already in use by another program."));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NotOpened);
    EXPECT_FALSE(modQlon::Connected);
    other.SetPortOpen(false);
}

TEST_F(PtyConnectionTest, APortThatCannotBeOpenedIsLogged) {
    serial::PortMap::SetDevice(Port, QStringLiteral("/nonexistent/tty"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Cannot access the COM port"),
                   QStringLiteral("/nonexistent/tty"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NotOpened);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in modQlon:AssureConnectionToQuillon, cannot acces Com port # 7; ")));
}

TEST_F(PtyConnectionTest, ALineThatFailsWhileConnectingIsAnErrorWithItsCheckpoint) {
    simulator.addFault(Fault::HangUp().on("A1"));
    ScriptedDialogs dialogs;
    dialogs.answer(
        ui::vbOK,
        QStringLiteral("In modQlon, error in: AssureConnectionToQuillon; last iWasOK: 30"),
        QStringLiteral("Error # 8020; "));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NotOpened);
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

TEST_F(PtyConnectionTest, PumpWarningOfTheSimulator) {
    simulator.update([](sim::Instrument& i) { i.pumpLetters = "YXX"; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbCancel,
                   QStringLiteral("Warning: only 1 of 2 injector pumps is initialized."));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Cancelled);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

TEST_F(PtyConnectionTest, OlderFirmwareReportsOnePumpDigit) {
    simulator.update([](sim::Instrument& i) { i.pumpField = sim::PumpField::Count; });
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    EXPECT_EQ(modQlon::PumpsInitialized, QStringLiteral("2"));
    EXPECT_TRUE(modQlon::PumpStatus.isEmpty());
}

// ---- Boot state -------------------------------------------------------------

TEST_F(PtyConnectionTest, DamagedFirmwareRepairDeclined) {
    simulator.update([](sim::Instrument& i) { i.firmwareDamaged = true; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbCancel, QStringLiteral("The instrument's firmware is damaged"),
                   QStringLiteral("Click OK to begin the repair"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

TEST_F(PtyConnectionTest, DamagedFirmwareWithoutRepairFile) {
    simulator.update([](sim::Instrument& i) { i.firmwareDamaged = true; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("The instrument's firmware is damaged"));
    dialogs.answer(ui::vbOK, {}, QStringLiteral("Cannot open the download data file."));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_EQ(dialogs.boxes()[1].style, ui::vbExclamation);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in modQlon:ConnectionIsOK, cannot open download data file: ") +
        folders.programFolder + QStringLiteral("/Firmware/Firmware.hex; ")));
}

TEST_F(PtyConnectionTest, DamagedFirmwareRepairThatFails) {
    // The first record is of a type no download accepts.
    folders.writeFirmwareFile(QStringLiteral("Firmware.hex"),
                              ";Version 0.3.0f\r\n:020000030000FB\r\n:00000001FF\r\n");
    simulator.update([](sim::Instrument& i) { i.firmwareDamaged = true; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("The instrument's firmware is damaged"));
    dialogs.answer(ui::vbOK, QStringLiteral("Downloading was not successful"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_EQ(dialogs.boxes()[1].style, ui::vbExclamation);
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in modQlon:ConnectionIsOK, downloading was unsuccessful: ") +
        dialogs.boxes()[1].prompt));
}

TEST_F(PtyConnectionTest, DamagedSoftlogicIsLookedForAtTheSecondBootStateReply) {
    simulator.update([](sim::Instrument& i) { i.softlogicDamaged = true; });
    ScriptedDialogs dialogs;
    // The first boot-state reply leads to the firmware, which is whole.
    dialogs.answer(ui::vbOK, QStringLiteral("For additional safety"),
                   QStringLiteral("Please restore the instrument's parameters"));
    dialogs.answer(ui::vbCancel, QStringLiteral("The instrument's softlogic is damaged"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
}

TEST_F(PtyConnectionTest, AnInstrumentStayingInBootStateEndsTheConnection) {
    simulator.update([](sim::Instrument& i) { i.bootState = true; });
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("For additional safety"));
    dialogs.answer(ui::vbOK, QStringLiteral("For additional safety"));
    EXPECT_EQ(modQlon::AssureConnectionToQuillon(false), NoAnswer);
    EXPECT_EQ(ReceivedFrames(simulator).filter(WhoAreYou).size(), 3);
    EXPECT_TRUE(LogText().contains(QStringLiteral("stays in its boot state")));
}

// ---- Goodbye ------------------------------------------------------------------

TEST_F(PtyConnectionTest, GoodbyeEndsTheSession) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    simulator.clearLogs();
    EXPECT_TRUE(modQlon::Goodbye());
    EXPECT_EQ(ReceivedFrames(simulator), QStringList({QStringLiteral("Goodbye(cA6FFFF)")}));
    EXPECT_FALSE(simulator.session().has_value());
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    EXPECT_FALSE(modQlon::EventLogFile.isOpen());
    EXPECT_TRUE(modQlon::SerialNumber.isEmpty());
}

TEST_F(PtyConnectionTest, GoodbyeIsRefusedDuringARun) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    simulator.clearLogs();
    modQlon::RunInProgress = true;
    EXPECT_FALSE(modQlon::Goodbye());
    EXPECT_TRUE(ReceivedFrames(simulator).isEmpty());
    EXPECT_TRUE(modQlon::Connected);
    EXPECT_TRUE(simulator.session().has_value());
}

TEST_F(PtyConnectionTest, GoodbyeUnansweredStillForgetsTheConnection) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    simulator.addFault(Fault::Silence().on("A6"));
    FastClock();
    EXPECT_TRUE(modQlon::Goodbye());
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

TEST_F(PtyConnectionTest, GoodbyeOnALineThatHungUp) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    server->hangUp();
    EXPECT_TRUE(modQlon::Goodbye());
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

// An instrument that keeps talking after goodbye: the drain takes its
// frames for at most 20 rounds of half a second, then the connection is
// forgotten all the same.
TEST_F(ScriptedConnectionTest, GoodbyeToAnInstrumentThatKeepsTalkingEndsAtTheDrainsBound) {
    modQlon::Connected = true;
    line.ArriveEvery(0.2, QStringLiteral("(cB4A01Dummy;pP0000000000000,1;FFFF)"));
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    EXPECT_TRUE(modQlon::Goodbye());
    EXPECT_GE(basic::Clock::ElapsedMilliseconds() - start, 20 * 500);
    EXPECT_EQ(line.Frames(), QStringList{QStringLiteral("Goodbye(cA6FFFF)")});
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
}

// ---- Keep-alive ---------------------------------------------------------------

// The ticks one by one, on a clock that stands still between them.
class KeepAliveTicks : public ScriptedConnectionTest {
protected:
    void SetUp() override {
        ScriptedConnectionTest::SetUp();
        basic::Clock::SetSpeed(1e-6);
        moveTo(0);
        modQlon::Connected = true;
        modQlon::LastCommandTime = basic::Clock::Now();
        modQlon::LastKeepAliveTime = modQlon::LastCommandTime;
        MainWindow().EnableKeepAlive();
    }
    static void moveTo(int seconds, int milliseconds = 0) {
        basic::Clock::SetNow(QDateTime(QDate(2026, 12, 17), QTime(15, 25, 53))
                                 .addSecs(seconds)
                                 .addMSecs(milliseconds));
    }
    void tick(int seconds, int milliseconds = 0) {
        moveTo(seconds, milliseconds);
        MainWindow().tmrConnectionWithQuillon_Timer();
    }
};

TEST_F(KeepAliveTicks, EverySecondTickOfAnIdleLinkSends) {
    tick(14);
    EXPECT_EQ(line.Written(), QString());
    tick(28, 400);
    EXPECT_EQ(line.Written(), QStringLiteral("I'm still here.(cA4FFFF)\r\n"));
    tick(42, 900);
    EXPECT_EQ(line.Frames().size(), 1);
    tick(56, 999);
    EXPECT_EQ(line.Frames().size(), 2);
}

TEST_F(KeepAliveTicks, ACommandPostponesTheKeepAlive) {
    tick(14);
    moveTo(20);
    modQlon::CancelRecipe();
    line.ClearWritten();
    tick(28); // would have sent on an idle link
    EXPECT_EQ(line.Written(), QString());
    tick(42);
    EXPECT_EQ(line.Frames(), QStringList({QStringLiteral("I'm still here.(cA4FFFF)")}));
}

TEST_F(KeepAliveTicks, ACommandInTheSameSecondAsATickIsNotCountedAsNewer) {
    tick(14, 100);
    moveTo(14, 900);
    modQlon::CancelRecipe();
    line.ClearWritten();
    tick(28);
    EXPECT_EQ(line.Written(), QString()); // equal times send nothing
    tick(42);
    EXPECT_EQ(line.Frames().size(), 1);
}

TEST_F(KeepAliveTicks, ATickWhileNotConnectedStopsTheTimer) {
    modQlon::Connected = false;
    modQlon::LastCommandTime = {};
    tick(14);
    EXPECT_FALSE(MainWindow().tmrConnectionWithQuillon.isActive());
    EXPECT_EQ(line.Written(), QString());
}

// The keep-alive runs on the fast clock: 14 clock seconds pass in 280 ms.
constexpr double KeepAliveSpeed = 50.0;

// The keep-alive cases look at what each tick of the real timer did on the
// clock, so the clock runs on while a keep-alive crosses the line: standing
// still then would make the ticks' clock seconds fewer than the timer's
// interval. Their waits for an answer hold it still again first.
void runKeepAliveClockFast() {
    basic::Clock::SetStandStillWhile({});
    basic::Clock::SetSpeed(KeepAliveSpeed);
    MainWindow().EnableKeepAlive();
}

// The keep-alive timer's ticks as the link saw them: the second of each (the
// link's whole seconds) and whether it sent a keep-alive.
struct KeepAliveTick {
    QDateTime second;
    bool sent = false;
};

// Follows the main window's keep-alive timer until it has ticked `count`
// times (at most `boundSeconds` on the clock), then stops it. `afterTick`
// runs after each tick.
std::vector<KeepAliveTick> followKeepAliveTicks(int count, double boundSeconds,
                                                const std::function<void()>& afterTick = {}) {
    QTimer& timer = MainWindow().tmrConnectionWithQuillon;
    std::vector<KeepAliveTick> ticks;
    QDateTime lastCommand = modQlon::LastCommandTime;
    QObject context;
    // Connected after the window's own handler, so it sees what the tick did.
    QObject::connect(&timer, &QTimer::timeout, &context, [&] {
        ticks.push_back({modQlon::LastKeepAliveTime, modQlon::LastCommandTime != lastCommand});
        if (afterTick)
            afterTick();
        lastCommand = modQlon::LastCommandTime;
        if (static_cast<int>(ticks.size()) == count)
            timer.stop();
    });
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    while (static_cast<int>(ticks.size()) < count &&
           basic::Clock::ElapsedMilliseconds() - start < boundSeconds * 1000.0)
        modQlon::WaitSeconds(1.0f);
    return ticks;
}

// The keep-alive goes on the real timer and the real line. A busy machine
// may hold a tick back, and the instrument may take a frame from the line
// late: what is checked is what each tick did and what reached the
// instrument, never the moments the machine kept.
TEST_F(PtyConnectionTest, AnIdleLinkHearsAKeepAliveAboutEvery28Seconds) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    simulator.clearLogs();
    const auto wholeSecond = [](const QDateTime& t) { return t.addMSecs(-t.time().msec()); };
    const QDateTime connected = wholeSecond(modQlon::LastCommandTime);
    runKeepAliveClockFast();
    // The ticks come every 14 seconds of the clock.
    EXPECT_EQ(MainWindow().tmrConnectionWithQuillon.interval(),
              basic::Clock::RealMilliseconds(14000));
    constexpr int Ticks = 20;
    const std::vector<KeepAliveTick> ticks = followKeepAliveTicks(Ticks, 3000.0);
    ASSERT_EQ(ticks.size(), std::size_t{Ticks});

    // Every second tick sends: the one after a tick that sent finds the
    // keep-alive newer than its predecessor and stays silent. A tick held back
    // into the second of the keep-alive before it counts as no time passed.
    QDateTime lastSent = connected;
    QDateTime previous = connected;
    int sent = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].sent, lastSent < previous) << "tick " << i + 1;
        if (ticks[i].sent) {
            lastSent = ticks[i].second;
            ++sent;
        }
        previous = ticks[i].second;
    }
    // Held back or not, the timer never ticks sooner than its interval
    // allows on the whole.
    EXPECT_GE(ticks.back().second.toSecsSinceEpoch() - ticks.front().second.toSecsSinceEpoch(),
              (Ticks - 1) * 13);

    // The instrument answers in the order it is asked: once it has answered,
    // it has taken every keep-alive sent before. Its answer is awaited at the
    // clock's real pace, within the link's whole bound however busy the
    // machine.
    basic::Clock::SetSpeed(1.0);
    ledger.HoldClockWhileOwed();
    EXPECT_EQ(modQlon::HowAreYou(), 0);
    EXPECT_EQ(simulator.keepAlives().size(), static_cast<std::size_t>(sent));
    QStringList frames = ReceivedFrames(simulator);
    ASSERT_FALSE(frames.isEmpty());
    frames.removeLast(); // the status request
    EXPECT_EQ(frames, QStringList(sent, QStringLiteral("I'm still here.(cA4FFFF)")));
}

TEST_F(PtyConnectionTest, NoKeepAliveWhileOtherFramesGoOut) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    simulator.clearLogs();
    runKeepAliveClockFast();
    // A status request goes out after every tick, so each tick finds a frame
    // sent since the one before, however late a busy machine lets it come.
    const QString request = QStringLiteral("How are you?(cB5tFFFF)");
    int requests = 0;
    const std::vector<KeepAliveTick> ticks = followKeepAliveTicks(9, 3000.0, [&requests] {
        modQlon::SendFrame(modQlon::Command::HowAreYou, QStringLiteral("t"));
        ++requests;
    });
    ASSERT_EQ(ticks.size(), 9u);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_FALSE(ticks[i].sent) << "tick " << i + 1;
    // The last request is the last frame sent: once the instrument has taken
    // it, it has taken everything before.
    basic::Clock::SetSpeed(1.0);
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    while (ReceivedFrames(simulator).size() < requests &&
           basic::Clock::ElapsedMilliseconds() - start < 30000)
        modQlon::WaitSeconds(0.05f);
    EXPECT_EQ(ReceivedFrames(simulator), QStringList(requests, request));
    EXPECT_TRUE(simulator.keepAlives().empty());
}

TEST_F(PtyConnectionTest, AHangUpDuringTheKeepAliveIsACommunicationError) {
    ASSERT_EQ(modQlon::AssureConnectionToQuillon(false), Connected);
    runKeepAliveClockFast();
    server->hangUp();
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("Communication error"),
                   QStringLiteral("Communication error. Please restart NIVALO.\r\n"));
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    while (dialogs.boxes().empty() && basic::Clock::ElapsedMilliseconds() - start < 60000)
        modQlon::WaitSeconds(1.0f);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly | ui::vbCritical);
    EXPECT_FALSE(modQlon::Connected);
    EXPECT_FALSE(MainWindow().comPort.PortOpen());
    // The identity and the files stay until the connection is forgotten.
    EXPECT_EQ(modQlon::SerialNumber, QStringLiteral("K001"));
    EXPECT_TRUE(modQlon::EventLogFile.isOpen());
    // The next tick finds the link disconnected and stops the timer.
    modQlon::WaitSeconds(30.0f);
    EXPECT_FALSE(MainWindow().tmrConnectionWithQuillon.isActive());
    modQlon::ForgetConnection();
    EXPECT_FALSE(modQlon::EventLogFile.isOpen());
}

// ---- Texts and small pieces ---------------------------------------------------

TEST(LinkTexts, TheirSourceHoldsTheBlocksKeysInOrder) {
    const auto source = LinkTextSource();
    const auto& variables = LinkTextVariables();
    ASSERT_EQ(source.size(), variables.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(source[i].first, QLatin1String(variables[i].key));
        EXPECT_FALSE(source[i].second.isEmpty()) << variables[i].key;
    }
}

TEST(FormatVersion, PutsDotsBetweenTheFields) {
    EXPECT_EQ(modQlon::FormatVersion(QStringLiteral("030f")), QStringLiteral("0.3.0f"));
    EXPECT_EQ(modQlon::FormatVersion(QStringLiteral("%%3f")), QStringLiteral("%.%.3f"));
}

struct VersionCase {
    const char* name;
    QByteArray contents;
    QString version;
};

class VersionOfFiles : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOfFiles, ReadTheHeader) {
    Folders folders;
    folders.writeFirmwareFile(QStringLiteral("Test.hex"), GetParam().contents);
    EXPECT_EQ(modQlon::VersionOf(QStringLiteral("Test.hex")), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Download, VersionOfFiles,
    ::testing::Values(
        VersionCase{"SemicolonLine", "; Version 0.3.0f\r\n:020000040000FA\r\n", "0.3.0f"},
        VersionCase{"ColonAfterToken", "Version: 1.2.3a\r\n:020000040000FA\r\n", "1.2.3a"},
        VersionCase{"CommasInHeader", "Board K731, Version 0.2.02, 2026\r\n:020000040000FA\r\n",
                    "0.2.02"},
        VersionCase{"NoToken", "; Softlogic\r\n:020000040000FA\r\n", ""},
        VersionCase{"NoRecord", "; Version 0.3.0f\r\n", ""},
        VersionCase{"ShortTokenRunsOn", "; Version 1.2\r\nBuilt today\r\n:020000040000FA\r\n",
                    "1.2\r\nBuilt"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(VersionOf, AMissingFileIsReportedAndHasNoVersion) {
    Folders folders;
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, QStringLiteral("In modQlon, error in: VersionOf; last iWasOK: 10"),
                   QStringLiteral("Error # 53; "));
    EXPECT_EQ(modQlon::VersionOf(QStringLiteral("Firmware.hex")), QString());
}

} // namespace
