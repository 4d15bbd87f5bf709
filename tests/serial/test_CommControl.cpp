// The serial communications control on a real line: the simulator's
// pseudo-terminal, opened through the port map.
#include "serial/CommControl.h"
#include "serial/PortMap.h"
#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <ostream>

// googletest finds PrintTo by argument-dependent lookup, so this stands in the global namespace
// beside QString and not in the unnamed one below. A failed comparison then shows the text in
// quotes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using serial::CommControl;
using serial::ErrorNumber;
using serial::PortError;

// Turns a thrown PortError into its number, so that a test can compare it in one line. Any other
// exception type passes through and fails the test by itself.
ErrorNumber errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PortError& error) {
        return error.Number();
    }
    // A call that returns normally is recorded as a failure here without ending the test, and the
    // value-initialised number below only satisfies the return type.
    ADD_FAILURE() << "no error";
    return ErrorNumber{};
}

// A bound for a busy machine on what the line is awaited to do: never reached
// when the line works, each wait ending as soon as it has.
constexpr int LineBoundMs = 30000;

// Polls the control as the program does, until the text holds `until` or
// the bound has passed.
QString inputUntil(CommControl& port, const QString& until) {
    QString input;
    QElapsedTimer waited;
    waited.start();
    // The search covers all the text gathered so far, so an awaited text split over two reads is
    // still found. When the bound passes, the partial text is returned, and the caller has to
    // check it.
    while (!input.contains(until) && waited.elapsed() < LineBoundMs) {
        input += port.Input();
        QThread::msleep(1);
    }
    return input;
}

// A valid text must parse and come back in its normal form, so that "2400,N,7,2" returns with a
// small n. Each refused text breaks one thing, such as a missing field, an unknown parity or nine
// data bits.
TEST(LineSettings, Texts) {
    struct Case {
        const char* text;
        bool valid;
        const char* normal;
    };
    for (const Case c :
         {Case{"9600,n,8,1", true, "9600,n,8,1"}, Case{"2400,N,7,2", true, "2400,n,7,2"},
          Case{"19200,e,8,1.5", true, "19200,e,8,1.5"}, Case{"9600,n,8", false, ""},
          Case{"9600,x,8,1", false, ""}, Case{"fast,n,8,1", false, ""},
          Case{"9600,n,9,1", false, ""}, Case{"9600,n,8,3", false, ""}, Case{"", false, ""}}) {
        const auto parsed = serial::LineSettings::Parse(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // EXPECT_EQ above lets the test go on after a mismatch, so the optional is read only when
        // it holds a value.
        if (parsed) {
            EXPECT_EQ(parsed->Text(), QString::fromLatin1(c.normal));
        }
    }
}

// Port numbers run from 1 to 16, hence the refusals just outside at 0 and 17. On a closed port
// Input and Output throw, while reading the buffer count gives 0 and setting it to 0 is accepted.
TEST(CommControl, PropertiesOfAClosedPort) {
    CommControl port;
    EXPECT_EQ(errorOf([&] { port.SetCommPort(0); }), ErrorNumber::InvalidPortNumber);
    EXPECT_EQ(errorOf([&] { port.SetCommPort(17); }), ErrorNumber::InvalidPortNumber);
    port.SetCommPort(16);
    EXPECT_EQ(port.CommPort(), 16);
    EXPECT_EQ(errorOf([&] { port.SetSettings(QStringLiteral("9600;n;8;1")); }),
              ErrorNumber::InvalidPropertyValue);
    port.SetSettings(QStringLiteral("2400,n,7,2"));
    EXPECT_EQ(port.Settings(), QStringLiteral("2400,n,7,2"));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(errorOf([&] { port.Output(QStringLiteral("x")); }), ErrorNumber::PortNotOpen);
    EXPECT_EQ(errorOf([&] { port.Input(); }), ErrorNumber::PortNotOpen);
    EXPECT_EQ(port.InBufferCount(), 0);
    port.SetInBufferCount(0);
}

// Three sources are tried in order of precedence: a device set by SetDevice, then the machine
// file, then the default path.
TEST(PortMap, DefaultMachineFileAndOverride) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SerialPorts.conf"));
    {
        // The inner block destroys the QFile, which flushes and closes it before the map reads the
        // file.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM3=/dev/ttyUSB0\n");
    }
    // The machine file is static state shared with other tests. It is put back at the end, because
    // the temporary folder vanishes with this test.
    const QString before = serial::PortMap::MachineFile();
    serial::PortMap::SetMachineFile(file);
    // The default counts devices from zero: port 1 is ttyS0 and port 16 is ttyS15.
    EXPECT_EQ(serial::PortMap::DevicePath(1), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(serial::PortMap::DevicePath(16), QStringLiteral("/dev/ttyS15"));
    EXPECT_EQ(serial::PortMap::DevicePath(3), QStringLiteral("/dev/ttyUSB0"));
    serial::PortMap::SetDevice(3, QStringLiteral("/dev/pts/9"));
    EXPECT_EQ(serial::PortMap::DevicePath(3), QStringLiteral("/dev/pts/9"));
    serial::PortMap::ClearDevices();
    EXPECT_EQ(serial::PortMap::DevicePath(3), QStringLiteral("/dev/ttyUSB0"));
    serial::PortMap::SetMachineFile(before);
}

// Each test gets its own simulator, pseudo-terminal server and control. The server uses the
// simulator, so it is declared after it, and destruction runs in reverse: control, server,
// simulator.
class PtyControlTest : public ::testing::Test {
protected:
    static constexpr int Port = 5;
    void SetUp() override {
        serial::PortMap::SetDevice(Port, QString::fromStdString(server.devicePath()));
        port.SetCommPort(Port);
        port.SetSettings(QStringLiteral("9600,n,8,1"));
    }
    // The device overrides are static too, so this also drops the one for port 9 that a test below
    // adds.
    void TearDown() override { serial::PortMap::ClearDevices(); }

    sim::Simulator simulator{sim::Timing::Fast()};
    sim::PtyServer server{simulator};
    CommControl port;
};

TEST_F(PtyControlTest, TextGoesOutAndComesBack) {
    port.SetPortOpen(true);
    EXPECT_TRUE(port.PortOpen());
    port.Output(QStringLiteral("Who are you?(@A1FFFF)\r\n"));
    const QString reply = inputUntil(port, QStringLiteral(")"));
    EXPECT_TRUE(reply.startsWith(QStringLiteral("(@A2K731"))) << reply.toStdString();
}

// Learns the length of one whole answer, asks again, and waits by count alone, since calling Input
// would take the characters that are to be discarded.
TEST_F(PtyControlTest, InBufferCountZeroDiscardsWaitingInput) {
    port.SetPortOpen(true);
    // The instrument's whole answer, learnt once, so that the discard comes
    // when all of the next one is waiting and none of it arrives after.
    port.Output(QStringLiteral("Who are you?(@A1FFFF)\r\n"));
    const QString answer = inputUntil(port, QStringLiteral(")\r\n"));
    ASSERT_TRUE(answer.endsWith(QStringLiteral(")\r\n"))) << answer.toStdString();
    port.Output(QStringLiteral("Who are you?(@A1FFFF)\r\n"));
    QElapsedTimer waited;
    waited.start();
    while (port.InBufferCount() < answer.size() && waited.elapsed() < LineBoundMs)
        QThread::msleep(1);
    EXPECT_EQ(port.InBufferCount(), answer.size());
    port.SetInBufferCount(0);
    EXPECT_EQ(port.InBufferCount(), 0);
    EXPECT_EQ(port.Input(), QString());
}

TEST_F(PtyControlTest, InputLenLimitsARead) {
    port.SetPortOpen(true);
    port.SetInputLen(3);
    port.Output(QStringLiteral("Who are you?(@A1FFFF)\r\n"));
    QElapsedTimer waited;
    waited.start();
    // Waits until three characters are there, because an earlier read could return fewer and say
    // nothing about the limit.
    while (port.InBufferCount() < 3 && waited.elapsed() < LineBoundMs)
        QThread::msleep(1);
    const QString first = port.Input();
    EXPECT_EQ(first.size(), 3);
}

// While the port is open, opening it again, changing its number and opening the same device from a
// second control all give PortAlreadyOpen.
TEST_F(PtyControlTest, APortInUseIsToldApartFromOtherFailures) {
    port.SetPortOpen(true);
    EXPECT_EQ(errorOf([&] { port.SetPortOpen(true); }), ErrorNumber::PortAlreadyOpen);
    EXPECT_EQ(errorOf([&] { port.SetCommPort(6); }), ErrorNumber::PortAlreadyOpen);
    CommControl probe;
    probe.SetCommPort(Port);
    EXPECT_EQ(errorOf([&] { probe.SetPortOpen(true); }), ErrorNumber::PortAlreadyOpen);
    port.SetPortOpen(false);
    probe.SetPortOpen(true); // free again
    EXPECT_TRUE(probe.PortOpen());

    // Held by another program: its own lock on the device.
    probe.SetPortOpen(false);
    // The control has to be closed first, or this open would meet its lock. QSerialPort then holds
    // the device in the place of a foreign program.
    QSerialPort other;
    other.setPortName(QString::fromStdString(server.devicePath()));
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    EXPECT_EQ(errorOf([&] { port.SetPortOpen(true); }), ErrorNumber::PortAlreadyOpen);
    other.close();

    CommControl missing;
    // A device path that does not exist is reported as an invalid port number, which keeps it
    // distinct from a port in use.
    serial::PortMap::SetDevice(9, QStringLiteral("/dev/no-such-serial-device"));
    missing.SetCommPort(9);
    EXPECT_EQ(errorOf([&] { missing.SetPortOpen(true); }), ErrorNumber::InvalidPortNumber);
}

TEST_F(PtyControlTest, WritesAreCompleteBeforeAClose) {
    port.SetPortOpen(true);
    port.Output(QStringLiteral("Who are you?(@A1FFFF)\r\n"));
    // Closes straight after the write, with no wait in between, so the request arrives only if
    // closing lets pending output finish.
    port.SetPortOpen(false);
    QElapsedTimer waited;
    waited.start();
    while (simulator.received().empty() && waited.elapsed() < LineBoundMs)
        QThread::msleep(1);
    ASSERT_EQ(simulator.received().size(), 1u);
    EXPECT_EQ(simulator.received().front().frame.raw, "Who are you?(@A1FFFF)");
}

TEST_F(PtyControlTest, AHungUpLineFailsEveryFurtherUse) {
    port.SetPortOpen(true);
    server.hangUp();
    QElapsedTimer waited;
    waited.start();
    // The hang-up is awaited on the server's side before the control is used, so that both calls
    // below meet a dead line. Closing must still work afterwards without an error.
    while (server.lineOpen() && waited.elapsed() < LineBoundMs)
        QThread::msleep(1);
    EXPECT_EQ(errorOf([&] { port.Input(); }), ErrorNumber::LineFailed);
    EXPECT_EQ(errorOf([&] { port.Output(QStringLiteral("x")); }), ErrorNumber::LineFailed);
    port.SetPortOpen(false);
    EXPECT_FALSE(port.PortOpen());
}

} // namespace

// The bench multimeter's port: 2400,n,7,2 with RTS and XON/XOFF, DTR on and
// RTS off. A pseudo-terminal has no modem lines and carries eight data bits;
// what it cannot take is left aside and the port works all the same.
TEST_F(PtyControlTest, MultimeterSettingsOnALineWithoutModemLines) {
    EXPECT_EQ(port.Handshaking(), 0);
    EXPECT_FALSE(port.DTREnable());
    EXPECT_FALSE(port.RTSEnable());
    port.SetHandshaking(3);
    port.SetDTREnable(true);
    port.SetRTSEnable(false);
    port.SetSettings(QStringLiteral("2400,n,7,2"));
    port.SetPortOpen(true);
    EXPECT_EQ(port.Handshaking(), 3);
    EXPECT_TRUE(port.DTREnable());
    EXPECT_FALSE(port.RTSEnable());
    // Changed while open, too.
    port.SetRTSEnable(true);
    // Handshaking goes off and on again while the port is open, and the exchange below shows that
    // the line still carries text in both directions.
    port.SetHandshaking(0);
    port.SetHandshaking(3);
    port.Output(QStringLiteral("Who are you?(@A1FFFF)\r\n"));
    const QString reply = inputUntil(port, QStringLiteral(")"));
    EXPECT_TRUE(reply.startsWith(QStringLiteral("(@A2K731"))) << reply.toStdString();
    // The range is 0 to 3, and a refused value leaves the earlier setting of 3 in place.
    EXPECT_EQ(errorOf([&] { port.SetHandshaking(4); }), ErrorNumber::InvalidPropertyValue);
    EXPECT_EQ(errorOf([&] { port.SetHandshaking(-1); }), ErrorNumber::InvalidPropertyValue);
    EXPECT_EQ(port.Handshaking(), 3);
}
