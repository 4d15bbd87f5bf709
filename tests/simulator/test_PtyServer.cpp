// The simulator on a real pseudo-terminal, opened by the program's serial
// layer (QSerialPort) at 9600,n,8,1.

#include "SimulatorTesting.h"
#include "simulator/PtyServer.h"
#include "simulator/SimulatorOnPty.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sim;
using namespace simtest;

namespace {

class PtyServerTest : public testing::Test {
protected:
    // A bound for a busy machine on what the line is awaited to do: never
    // reached when the line works, each wait ending as soon as it has.
    static constexpr int LineBoundMs = 30000;

    void SetUp() override {
        port.setPortName(QString::fromStdString(server.devicePath()));
        port.setBaudRate(QSerialPort::Baud9600);
        port.setParity(QSerialPort::NoParity);
        port.setDataBits(QSerialPort::Data8);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    }

    void write(const std::string& text) {
        port.write(QByteArray::fromStdString(text));
        ASSERT_TRUE(port.waitForBytesWritten(LineBoundMs));
    }

    // Reads until `frames` frames (")" CR LF) have arrived; bounded, so a
    // silent instrument fails the test instead of hanging it.
    std::string read(int frames, int boundMs = LineBoundMs) {
        QByteArray got;
        QDeadlineTimer deadline(boundMs);
        while (got.count(")\r\n") < frames && !deadline.hasExpired()) {
            if (port.waitForReadyRead(
                    static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
                got += port.readAll();
        }
        return got.toStdString();
    }

    Simulator simulator{Timing::Fast()};
    PtyServer server{simulator};
    QSerialPort port;
};

TEST_F(PtyServerTest, ServesTheLinkAt9600n81) {
    EXPECT_EQ(server.devicePath().rfind("/dev/pts/", 0), 0u) << server.devicePath();
    write(WhoAreYou);
    EXPECT_EQ(read(1), "(@A2K7310100030f0201CK0010YYXFFFF)\r\n");
    // Written in the program's pieces: command text, marker and type, payload, trailer.
    for (const char* piece : {"Connect to me!", "(cA3", "1903oHIc67A1B2C3", "FFFF)\r\n"})
        write(piece);
    EXPECT_EQ(ReadIdentity(read(1)).state, '3');
    write(Frame("Read Parameter:", "C1", "09") + Frame("Read one word!", "F1", "0F16001"));
    EXPECT_EQ(read(2), "(cC20903130304BFFFF)\r\n(cF20F160:2B00,FFFF)\r\n");
    EXPECT_TRUE(simulator.violations().empty());
}

TEST_F(PtyServerTest, TheLineIsRawBothWays) {
    // A download record carries an LF inside its frame; nothing may turn it
    // into CR LF, and the instrument's CR LF must reach the program as sent.
    write(WhoAreYou);
    read(1);
    write(ConnectToMe());
    read(1);
    write(Frame("Begin Download!", "E1", "L"));
    EXPECT_EQ(read(1), "(cE213FFFF)\r\n");
    write(Frame("", "E3", "1:020000021000EC\n"));
    EXPECT_EQ(read(1), "(cE220FFFF)\r\n");
    const auto frames = simulator.received();
    EXPECT_EQ(frames.back().frame.payload, "1:020000021000EC\n");
}

TEST_F(PtyServerTest, RepliesComeWhileTheProgramIsBusyElsewhere) {
    write(WhoAreYou);
    // The program does not read while the instrument takes the request and
    // sends its whole reply; the reply waits on the line.
    const QDeadlineTimer bound(LineBoundMs);
    while ((simulator.received().empty() || simulator.nextDue()) && !bound.hasExpired())
        ::usleep(1000);
    ASSERT_EQ(simulator.received().size(), 1u);
    ASSERT_FALSE(simulator.nextDue());
    EXPECT_EQ(ReadIdentity(read(1)).address, '@');
}

TEST_F(PtyServerTest, KeepAlivesAreLoggedAtTheirRealArrival) {
    write(WhoAreYou);
    write(ConnectToMe());
    read(2);
    const auto keepAlivesReach = [this](std::size_t count) {
        const QDeadlineTimer bound(30000);
        while (simulator.keepAlives().size() < count && !bound.hasExpired())
            ::usleep(10 * 1000);
        return simulator.keepAlives().size() == count;
    };
    const auto start = Clock::now();
    write(Frame("I'm still here.", "A4", ""));
    ASSERT_TRUE(keepAlivesReach(1));
    // The second is sent once the first is logged, however late the
    // simulator took it from the line.
    ::usleep(300 * 1000);
    const auto second = Clock::now();
    write(Frame("I'm still here.", "A4", ""));
    ASSERT_TRUE(keepAlivesReach(2));
    const auto arrivals = simulator.keepAlives();
    EXPECT_GE(arrivals[0], start);
    EXPECT_GE(arrivals[1], second);
    EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(300));
}

// The program closes and reopens its port (before a download, after a port
// change); the line stays the same.
TEST_F(PtyServerTest, ThePortCanBeClosedAndOpenedAgain) {
    write(WhoAreYou);
    read(1);
    port.close();
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    port.clear();
    write(WhoAreYou);
    EXPECT_EQ(ReadIdentity(read(1)).model, "K731");
}

TEST_F(PtyServerTest, HangUpEndsTheLineForTheProgram) {
    server.hangUp();
    const QDeadlineTimer bound(LineBoundMs);
    while (server.lineOpen() && !bound.hasExpired())
        ::usleep(10 * 1000);
    EXPECT_FALSE(server.lineOpen());
    // The program's next read or write fails instead of waiting for ever.
    port.write("Who are you?(@A1FFFF)\r\n");
    port.waitForBytesWritten(LineBoundMs);
    port.waitForReadyRead(LineBoundMs);
    EXPECT_NE(port.error(), QSerialPort::NoError);
}

TEST_F(PtyServerTest, ASymlinkNamesTheLineAndFollowsAReopen) {
    namespace fs = std::filesystem;
    const fs::path link =
        fs::temp_directory_path() / ("corvida-sim-line-" + std::to_string(::getpid()));
    server.linkAs(link.string());
    EXPECT_EQ(fs::read_symlink(link).string(), server.devicePath());
    port.close();
    server.reopen();
    EXPECT_EQ(fs::read_symlink(link).string(), server.devicePath());

    QSerialPort linked;
    linked.setPortName(QString::fromStdString(link.string()));
    linked.setBaudRate(QSerialPort::Baud9600);
    ASSERT_TRUE(linked.open(QIODevice::ReadWrite)) << linked.errorString().toStdString();
    linked.write(QByteArray::fromStdString(WhoAreYou));
    linked.waitForBytesWritten(LineBoundMs);
    QByteArray got;
    QDeadlineTimer bound(LineBoundMs);
    while (!got.contains(")\r\n") && !bound.hasExpired())
        if (linked.waitForReadyRead(100))
            got += linked.readAll();
    EXPECT_EQ(ReadIdentity(got.toStdString()).model, "K731");
}

TEST(PtyServerLink, WillNotReplaceAFile) {
    namespace fs = std::filesystem;
    SimulatorOnPty instrument;
    PtyServer& server = instrument.line();
    const fs::path file =
        fs::temp_directory_path() / ("corvida-sim-file-" + std::to_string(::getpid()));
    std::ofstream(file) << "keep me";
    EXPECT_THROW(server.linkAs(file.string()), std::runtime_error);
    EXPECT_TRUE(fs::is_regular_file(file));
    fs::remove(file);
}

} // namespace
