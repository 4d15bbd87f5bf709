// corvida-simulator as a person runs it: it prints the device path (and
// links it), serves it, and ends on an interrupt, removing its link.

#include "SimulatorTesting.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace simtest;

namespace {

// A bound for a busy machine on what the simulator is awaited to do: never
// reached when it works, each wait ending as soon as it has.
constexpr int BoundMs = 30000;

// Writes the frames to the simulator's line and returns its reply (one
// frame, or what came within the bound, BoundMs unless given).
std::string Exchange(QSerialPort& port, const std::string& frames, int milliseconds = BoundMs) {
    // This overload takes a serial port, so it stands beside the in-process Exchange of the
    // helpers without clashing. The write goes by C string and so ends at the first zero byte; the
    // frames here are plain text.
    port.write(frames.c_str());
    port.waitForBytesWritten(BoundMs);
    QByteArray reply;
    const QDeadlineTimer bound(milliseconds);
    // The wait goes in slices of 100 ms so that a reply arriving in pieces is joined, and it stops
    // at the first frame ending. With several frames in one call, only the first reply is sure to
    // be included.
    while (!reply.contains(")\r\n") && !bound.hasExpired())
        if (port.waitForReadyRead(100))
            reply += port.readAll();
    // On expiry this returns whatever came, an empty string from a silent line, and leaves the
    // judgement to the caller's expectation.
    return reply.toStdString();
}

TEST(CommandLine, ServesThePrintedDeviceUntilInterrupted) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running side by side from fighting over one
    // link.
    const fs::path link =
        fs::temp_directory_path() / ("corvida-sim-cli-" + std::to_string(::getpid()));
    QProcess program;
    program.start(
        QStringLiteral(CORVIDA_SIMULATOR_PROGRAM),
        {"--link", QString::fromStdString(link.string()), "--time-scale", "0", "--serial", "Q042"});
    ASSERT_TRUE(program.waitForStarted(BoundMs));
    ASSERT_TRUE(program.waitForReadyRead(BoundMs)) << program.readAllStandardError().toStdString();
    // The path is the first line printed. The line end must be trimmed, as the text is compared
    // with the link's target below.
    const QString device = QString::fromUtf8(program.readLine()).trimmed();
    EXPECT_TRUE(device.startsWith("/dev/pts/")) << device.toStdString();
    // read_symlink gives the link's own target without resolving it further, so it can be matched
    // with the printed text.
    EXPECT_EQ(fs::read_symlink(link).string(), device.toStdString());

    QSerialPort port;
    // The port is opened through the link rather than the printed device, so the exchange below
    // also proves that the link leads to the served line.
    port.setPortName(QString::fromStdString(link.string()));
    port.setBaudRate(QSerialPort::Baud9600);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    // ReadIdentity leaves the serial number empty for a missing or short reply, so a timeout fails
    // here as well.
    EXPECT_EQ(ReadIdentity(Exchange(port, WhoAreYou)).serialNumber, "Q042");
    port.close();

    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(BoundMs));
    // A process killed by the signal itself would count as a crash exit. A normal exit with code 0
    // means that the program handled the interrupt and ended on its own.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // symlink_status looks at the link itself. A plain exists would follow it to the device, which
    // is gone by now, and would miss a dangling link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(CommandLine, ErasedRecordsAreRefusedOverTheLine) {
    QProcess program;
    // The option takes decimal numbers while the frames below carry them in hexadecimal: 40 is
    // asked for as 28.
    program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM),
                  {"--time-scale", "0", "--erased", "23,40"});
    ASSERT_TRUE(program.waitForStarted(BoundMs));
    ASSERT_TRUE(program.waitForReadyRead(BoundMs)) << program.readAllStandardError().toStdString();
    const QString device = QString::fromUtf8(program.readLine()).trimmed();
    QSerialPort port;
    port.setPortName(device);
    port.setBaudRate(QSerialPort::Baud9600);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    const auto exchange = [&port](const std::string& frames) { return Exchange(port, frames); };
    // The connection comes first because it gives the address c that the later replies carry. Its
    // own reply is read here so that it isn't taken for the answer to the next frame.
    exchange(ConnectToMe());
    // Parameter 28 hexadecimal is 40, which is in the erased list: after the echoed number comes a
    // 4 and a zero value. Parameter 18 is 24, not in the list, and gets a 0 in that place.
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "28")), "(cC228400000000FFFF)\r\n");
    EXPECT_EQ(exchange(Frame("Read Parameter:", "C1", "18")).substr(0, 7), "(cC2180");
    port.close();
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(BoundMs));

    // Here 19 and 61 are numbers the option does not take, "23," has an empty last item and "x" is
    // no number. One good entry, as in "23,61", does not save the list.
    for (const char* list : {"19", "23,61", "23,", "x"}) {
        QProcess refused;
        refused.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM), {"--erased", list});
        // A refused start ends by itself, so no interrupt is sent. waitForFinished also covers the
        // start of the process.
        ASSERT_TRUE(refused.waitForFinished(BoundMs));
        EXPECT_EQ(refused.exitCode(), 2) << list;
        EXPECT_TRUE(
            refused.readAllStandardError().contains("--erased takes record parameter numbers"))
            << list;
    }
}

TEST(CommandLine, AnUnknownOptionIsRefusedWithTheUsage) {
    QProcess program;
    program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM), {"--no-such-option"});
    ASSERT_TRUE(program.waitForFinished(BoundMs));
    // Code 2 marks a refused command line, apart from the 0 of an interrupted session.
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(program.readAllStandardError().contains("usage: corvida-simulator"));
}

// Reads standard output until it holds `text` (or the bound passes).
QString OutputUntil(QProcess& program, QString& seen, const QString& text) {
    // The search runs over all output gathered in seen, not just the new part, so a text split
    // between two reads is still found. A text already printed by an earlier command ends the wait
    // at once.
    const QDeadlineTimer bound(BoundMs);
    while (!seen.contains(text) && !bound.hasExpired())
        if (program.waitForReadyRead(100))
            seen += QString::fromUtf8(program.readAllStandardOutput());
    return seen;
}

// Types each command on the simulator's standard input and expects its
// answer among what it prints.
template <std::size_t N>
void TypeCommands(QProcess& program, QString& seen,
                  const std::pair<const char*, const char*> (&commands)[N]) {
    // The next command is typed only after the answer to the last one was found or its wait ran
    // out. A missing answer is reported with its command and the rest still run.
    for (const auto& [command, answer] : commands) {
        program.write(QByteArray(command) + "\n");
        EXPECT_TRUE(OutputUntil(program, seen, answer).contains(answer)) << command;
    }
}

// The simulator program serving its pseudo-terminal, and the line opened to
// it; ended by an interrupt, as a person ends it, when the test is over.
class ServedSimulator : public ::testing::Test {
protected:
    // Each test calls this itself, before anything else, because the arguments differ from test to
    // test and a plain SetUp could not take them.
    void Serve(const QStringList& arguments) {
        program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted(BoundMs));
        OutputUntil(program, seen, "/dev/pts/");
        // The first line of the output is the device path. The same output stays in seen, where
        // the later waits go on adding to it.
        port.setPortName(seen.section(QLatin1Char('\n'), 0, 0).trimmed());
        port.setBaudRate(QSerialPort::Baud9600);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    }
    void TearDown() override {
        port.close();
        // Without a running process processId gives 0, and kill with 0 would send the interrupt to
        // the test's own process group.
        if (program.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(program.processId()), SIGINT);
        ASSERT_TRUE(program.waitForFinished(BoundMs));
        EXPECT_EQ(program.exitCode(), 0);
    }

    QProcess program;
    // Everything the program has printed since its start. OutputUntil and TypeCommands append to
    // it and search it whole.
    QString seen;
    QSerialPort port;
};

TEST(CommandLine, PlateAndFaultOptionsAndCommandsOnStandardInput) {
    QProcess program;
    program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM),
                  {"--time-scale", "0", "--plate", "gradient", "--seed", "5", "--noise", "off",
                   "--dark-drift", "off", "--dead-time", "3e-8", "--baud", "0", "--fault",
                   "drop on B4 at A02"});
    ASSERT_TRUE(program.waitForStarted(BoundMs));
    QString seen;
    OutputUntil(program, seen, "/dev/pts/");
    // The order matters: state comes after the lid, plate and fault commands whose effects it
    // lists, and before the faults are cleared. The two leading spaces in its expected answer tell
    // the listing from the earlier "fault added: end 7" line, which has only one.
    const std::pair<const char*, const char*> commands[] = {
        {"lid open", "lid opened"},
        {"plate out", "plate out"},
        {"fault end 7 \"Move error: tray\" on BN letter q", "fault added: end 7"},
        {"fault explode", "not a fault rule: unknown fault explode"},
        {"late-start 7", "fault added: late-start 7"},
        {"late-start soon", "not a fault rule: late-start needs how many seconds"},
        {"fault add H12 at A02 #1", "fault added: add H12 at A02 #1"},
        {"lid ajar", "unknown command: lid ajar"},
        {"state", "  end 7 \"Move error: tray\" on BN letter q"},
        {"clear faults", "faults cleared"},
    };
    TypeCommands(program, seen, commands);
    // These look back into the gathered output. The state listing is complete in it by now, since
    // the answer to the command typed after it has been awaited.
    EXPECT_TRUE(seen.contains("lid: open; tray: in; plate: out"));
    EXPECT_TRUE(seen.contains("  drop on B4 at A02"));
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(BoundMs));
    EXPECT_EQ(program.exitCode(), 0);
}

// The board's supplies from the command line, then changed and overridden
// from standard input, as the converter reads them over the line.
TEST_F(ServedSimulator, SuppliesFromTheOptionAndFromStandardInput) {
    Serve({"--time-scale", "0", "--supplies", "2.2,3.3,12,5,11.5,-9"});
    const auto exchange = [this](const std::string& frames) { return Exchange(port, frames); };
    // The word 0F170 is written before each read of 0F172, and the answer to the write is dropped.
    // Fifteen characters reach from the bracket through the comma after the first value, so the
    // other channels stay out of the comparison.
    const auto firstChannel = [&] {
        exchange(Frame("Write one word!", "F3", "0F1700050"));
        return exchange(Frame("Read one word!", "F1", "0F17201")).substr(0, 15);
    };
    exchange(ConnectToMe());
    // 0258 hexadecimal is 600, for 2.2 V on the first channel. That is about 272.7 counts per
    // volt, which gives 597, or 0255, for the 2.19 V set below.
    EXPECT_EQ(firstChannel(), "(cF20F172:0258,");
    const std::pair<const char*, const char*> commands[] = {
        {"supply-raw 0 8000", "supply-raw set"},
        {"supplies 2.19,3.3,12,5,11.5,-9", "supplies set"},
        {"supplies 1,2", "supplies takes six voltages"},
        {"supply-raw 6 0000", "supply-raw takes a channel 0-5"},
        {"supply-raw 0 12", "supply-raw takes a channel 0-5"},
    };
    TypeCommands(program, seen, commands);
    // The raw value still wins although new voltages were set after it: an override holds until it
    // is switched off.
    EXPECT_EQ(firstChannel(), "(cF20F172:8000,");
    program.write("supply-raw 0 off\n");
    OutputUntil(program, seen, "supply-raw off");
    // With the override gone the channel shows 2.19 V, not the 2.2 V of the start, so the voltages
    // set while it was in force were kept.
    EXPECT_EQ(firstChannel(), "(cF20F172:0255,");
}

TEST_F(ServedSimulator, ThePowerSwitchFromStandardInput) {
    Serve({"--time-scale", "0"});
    program.write("switch off\n");
    EXPECT_TRUE(OutputUntil(program, seen, "switched off").contains("switched off"));
    // Silence can only be shown by letting the wait run out, so it is cut to 500 ms in place of
    // the full bound.
    EXPECT_EQ(Exchange(port, WhoAreYou, 500), "") << "switched off, the instrument is silent";
    program.write("switch on\n");
    EXPECT_TRUE(OutputUntil(program, seen, "switched on").contains("switched on"));
    // The same open port is used again, so the line itself outlives the power switch. K001 is the
    // serial number when no --serial is given.
    EXPECT_EQ(ReadIdentity(Exchange(port, WhoAreYou)).serialNumber, "K001");
}

// Waits after checkpoints for a run by hand at time scale 0, as the state
// shows them.
TEST_F(ServedSimulator, CheckpointWaitsFromTheCommandLine) {
    // The option is given twice and both waits must be kept. The expected text holds the two lines
    // together, T before p.
    Serve({"--time-scale", "0", "--checkpoint-wait", "T=300", "--checkpoint-wait", "p=600"});
    const std::pair<const char*, const char*> commands[] = {
        {"state", "checkpoint T: waits 300 ms\ncheckpoint p: waits 600 ms\n"},
    };
    TypeCommands(program, seen, commands);
}

// The technician's hands on the photointerrupters: a script from the command
// line, then others from standard input, as the word 0F160 shows them.
TEST_F(ServedSimulator, PhotointerrupterScriptsFromTheOptionAndFromStandardInput) {
    Serve({"--time-scale", "0", "--interrupters", "lid2"});
    // The word's first byte in n reads, one after the other.
    const auto peeks = [this](int n) {
        // Each read moves the script on by one entry, so the number of reads matters. The byte
        // sits at positions 10 and 11, after "(cF20F160:". A shorter reply is added whole, so that
        // a failure shows what came instead.
        std::string bytes;
        for (int read = 0; read < n; ++read) {
            const std::string reply = Exchange(port, Frame("Read one word!", "F1", "0F16001"));
            bytes += (reply.size() >= 12 ? reply.substr(10, 2) : reply) + ";";
        }
        return bytes;
    };
    Exchange(port, ConnectToMe());
    EXPECT_EQ(peeks(4), "00;02;00;00;");
    const std::pair<const char*, const char*> commands[] = {
        {"interrupters 00,1g", "interrupters: not a preset (tray, head, lid1"},
        {"interrupters tray every", "interrupters: a script ends with \"every S\""},
        {"interrupters off", "interrupters off"},
        {"interrupters head", "interrupters play 00,20,00,10,00,10,00,20"},
        {"state", "photointerrupters: script 00,20,00,10,00,10,00,20\n"},
    };
    TypeCommands(program, seen, commands);
    // The head script starts from its first entry: 00, 20, 00. The state command typed in between
    // has not used up an entry.
    EXPECT_EQ(peeks(3), "00;20;00;");
    program.write("interrupters off\n");
    OutputUntil(program, seen, "interrupters off\ninterrupters off");
    EXPECT_EQ(peeks(1), "2B;") << "the sensors again";
}

// Writes the frames and returns what the line brings until it holds `text`
// (or five seconds pass).
std::string ExchangeUntil(QSerialPort& port, const std::string& frames, const char* text) {
    // A run sends many frames, so stopping at the first frame ending, as Exchange does, would be
    // too early. The caller names a text that marks the point it needs.
    port.write(frames.c_str());
    port.waitForBytesWritten(BoundMs);
    QByteArray reply;
    const QDeadlineTimer bound(BoundMs);
    while (!reply.contains(text) && !bound.hasExpired())
        if (port.waitForReadyRead(100))
            reply += port.readAll();
    return reply.toStdString();
}

// The technician puts another plate in between runs, a preset or a plate
// file, as the next run's readings show; never while a run is in progress.
TEST_F(ServedSimulator, AnotherPlateFromStandardInputBetweenRuns) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The space in the file name is deliberate ground to cover: the plate command has to take the
    // rest of its line as one path.
    const QString plateFile = folder.filePath(QStringLiteral("bright A1.plate"));
    {
        // The inner block closes the file, and so writes it out, before the simulator is told to
        // read it.
        QFile file(plateFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# one bright well\nA1 250000\n");
    }
    // The scale is small but not 0, as a run must stay in progress later: 36000 s at 0.01 last 360
    // s, far beyond the 30 s bound. Noise and drift are off to keep the counts steady.
    Serve({"--time-scale", "0.01", "--baud", "0", "--plate", "dark", "--noise", "off",
           "--dark-drift", "off"});
    const auto exchange = [this](const std::string& frames) { return Exchange(port, frames); };
    exchange(ConnectToMe());
    // One second of counts at A1 in a run of its own.
    const auto countsAtA1 = [&]() -> long {
        // Clearing the table and defining the recipe anew makes each call independent of what ran
        // before, including the stopped Hold run.
        exchange(Frame("Clear Association table!", "BL", "z"));
        exchange(Frame("Define Recipe:", "B1", "rRead;MP;RA,P,1s,1;;"));
        exchange(Frame("Append to Association:", "BM", "aA1Read; "));
        const std::string run = ExchangeUntil(port, Frame("Start run!", "B3", "x"), "3x0X;");
        const std::size_t report = run.find("A01Read;AP");
        if (report == std::string::npos)
            return -1;
        // "A01Read;AP" has 10 characters, then come 8 of the time stamp and 4 more, so the reading
        // starts at 22. The search for the closing semicolon starts past the one after the recipe
        // name. The recipe asks for one reading, so a single number stands there.
        const std::size_t end = run.find(';', report + 10);
        return std::stol(run.substr(report + 22, end - report - 22));
    };
    EXPECT_LT(countsAtA1(), 1000) << "the dark plate";

    // The second command is refused and must leave the uniform plate in place, which the count
    // after it confirms.
    const std::pair<const char*, const char*> commands[] = {
        {"plate uniform", "plate uniform in the tray"},
        {"plate /no/such/plate", "plate: not a preset, and cannot read the plate file"},
    };
    TypeCommands(program, seen, commands);
    const long uniform = countsAtA1();
    EXPECT_GT(uniform, 9000);
    EXPECT_LT(uniform, 11000);

    // A run that waits ten hours of its time: no plate goes in meanwhile.
    exchange(Frame("Clear Association table!", "BL", "z"));
    exchange(Frame("Define Recipe:", "B1", "rHold;MP;Xw;T36000s,1;W1;;"));
    exchange(Frame("Append to Association:", "BM", "aA1Hold; "));
    // Seeing the well's w report first makes sure that the run is under way when the plate command
    // is typed.
    EXPECT_NE(ExchangeUntil(port, Frame("Start run!", "B3", "x"), "A01Hold;w").find("A01Hold;w"),
              std::string::npos);
    const QByteArray file = plateFile.toUtf8();
    program.write("plate " + file + "\n");
    EXPECT_TRUE(OutputUntil(program, seen, "plate: refused while a run is in progress")
                    .contains("plate: refused while a run is in progress"));
    // The end of the run is awaited before the plate is offered again, otherwise the command could
    // still meet a run in progress.
    EXPECT_NE(ExchangeUntil(port, Frame("Stop the run!", "B7", "p"), "3p9X").find("3p9X"),
              std::string::npos);
    program.write("plate " + file + "\n");
    const QString placed = plateFile + QStringLiteral(" in the tray");
    EXPECT_TRUE(OutputUntil(program, seen, placed).contains(placed));
    // The file gives A1 250000. The limit of 200000 lies far above the 11000 allowed for the
    // uniform plate, so only the new plate can pass.
    EXPECT_GT(countsAtA1(), 200000) << "the plate file's bright well";
}

// The version a download installs, given on the command line, is what the
// instrument reports after the download.
TEST_F(ServedSimulator, TheVersionAfterADownloadFromTheCommandLine) {
    Serve({"--time-scale", "0", "--baud", "0", "--softlogic", "0201", "--softlogic-after",
           "0299"});
    Exchange(port, ConnectToMe());
    std::string reply = Exchange(port, Frame("Begin Download!", "E1", "H"));
    // These are two Intel HEX records, an extended linear address and the end-of-file record, the
    // shortest download with a proper end. Each goes out with the character found at position 4 of
    // the previous reply, so every reply must be read before the next record is built.
    for (const char* record : {":02000004000EEC", ":00000001FF"}) {
        ASSERT_EQ(reply.substr(0, 4), "(cE2") << record;
        reply = Exchange(port, Frame("", "E3", reply[4] + std::string(record) + "\n"));
    }
    // The character at position 4 is copied from the reply itself, so what is checked is the 9
    // after it.
    EXPECT_EQ(reply.substr(0, 6), "(cE2" + std::string(1, reply[4]) + "9") << "completed";
    // ReadIdentity puts the dots in: 0299 is read as 0.2.99, where the program started with 0201.
    EXPECT_EQ(ReadIdentity(Exchange(port, WhoAreYou)).softlogic, "0.2.99");
}

TEST(CommandLine, BadValuesAreRefusedWithAClearMessage) {
    const std::pair<QStringList, const char*> cases[] = {
        {{"--plate", "/no/such/plate"}, "--plate: not a preset, and cannot read the plate file"},
        {{"--noise", "loud"}, "--noise takes off or on"},
        {{"--firmware-after", "031"}, "--firmware-after takes four characters"},
        {{"--dark-drift", "slow"}, "--dark-drift takes off or on"},
        {{"--seed", "x"}, "--seed takes a number"},
        {{"--dead-time", "1"}, "--dead-time takes a number"},
        {{"--baud", "-1"}, "--baud takes a number"},
        {{"--fault", "drop on B9"}, "--fault: reports are B4, BN or B6, not B9"},
        {{"--fault"}, "--fault needs a value"},
        {{"--supplies", "1,2,3"}, "--supplies takes six voltages separated by commas"},
        {{"--supplies", "1,2,3,4,5,x"}, "--supplies takes six voltages separated by commas"},
        {{"--interrupters", "lid9"}, "--interrupters: not a preset (tray, head, lid1"},
        {{"--checkpoint-wait", "T300"}, "--checkpoint-wait takes a checkpoint letter"},
        {{"--checkpoint-wait", "T=-1"}, "--checkpoint-wait takes a checkpoint letter"},
        {{"--checkpoint-wait", "T=3x"}, "--checkpoint-wait takes a checkpoint letter"},
    };
    for (const auto& [arguments, message] : cases) {
        QProcess program;
        program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM), arguments);
        // A program that accepted the bad value would go on serving and fail this wait. The
        // QProcess destructor then kills it, so it doesn't outlive its case.
        ASSERT_TRUE(program.waitForFinished(BoundMs));
        EXPECT_EQ(program.exitCode(), 2) << message;
        EXPECT_TRUE(program.readAllStandardError().contains(message)) << message;
    }
}

} // namespace

// The bench multimeter of the read-head test on a second pseudo-terminal,
// reading the fixture the person at the keyboard adjusts.
TEST(CommandLine, TheMultimeterReadsTheFixtureAsTheHandSetsIt) {
    namespace fs = std::filesystem;
    const fs::path link =
        fs::temp_directory_path() / ("corvida-sim-dmm-" + std::to_string(::getpid()));
    QProcess program;
    program.start(QStringLiteral(CORVIDA_SIMULATOR_PROGRAM),
                  {"--time-scale", "0", "--baud", "0", "--multimeter-link",
                   QString::fromStdString(link.string())});
    ASSERT_TRUE(program.waitForStarted(BoundMs));
    QString seen;
    // The leading newline skips the instrument's own path on the first line and waits for a second
    // path, the multimeter's.
    OutputUntil(program, seen, "\n/dev/pts/");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);

    QSerialPort meter;
    meter.setPortName(QString::fromStdString(link.string()));
    ASSERT_TRUE(meter.open(QIODevice::ReadWrite)) << meter.errorString().toStdString();
    // The meter is asked with a bare D and ends its answer with a carriage return alone, so
    // Exchange, which waits for a frame ending, would not do here.
    const auto reply = [&meter] {
        meter.write("D");
        meter.waitForBytesWritten(BoundMs);
        QByteArray text;
        const QDeadlineTimer bound(BoundMs);
        while (!text.contains('\r') && !bound.hasExpired())
            if (meter.waitForReadyRead(100))
                text += meter.readAll();
        return text;
    };
    struct Step {
        const char* command;
        const char* answer;
        const char* reply;
    };
    // Each step builds on the one before. 0.650 V reads in volts and 0.350 V in millivolts;
    // nodigits hides the figure without changing the fixture, so 350.0 mV returns after it; with
    // the power off the same point reads 0.
    const Step steps[] = {
        {"probe tp2", "probe on tp2", "DC  0.650  V\r"},
        {"tp2 0.35", "TP2 0.350 V", "DC  350.0 mV\r"},
        {"meter nodigits on", "meter nodigits on", "DC  OL    V\r"},
        {"meter nodigits off", "meter nodigits off", "DC  350.0 mV\r"},
        {"power off", "power off", "DC    0.0 mV\r"},
    };
    for (const Step& step : steps) {
        program.write(QByteArray(step.command) + "\n");
        // The answer is awaited before the meter is asked, so the reading belongs to the fixture
        // as this command left it.
        EXPECT_TRUE(OutputUntil(program, seen, step.answer).contains(step.answer)) << step.command;
        EXPECT_EQ(reply(), QByteArray(step.reply)) << step.command;
    }
    program.write("meter explode on\n");
    EXPECT_TRUE(
        OutputUntil(program, seen, "unknown meter command").contains("unknown meter command"));
    meter.close();
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    ASSERT_TRUE(program.waitForFinished(BoundMs));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}
