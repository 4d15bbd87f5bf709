// What the instrument link costs on a flooded line (the receive buffer filled
// to its limit):
//   one receiver call on a buffer of frames for other hosts, the first look
//   at the whole buffer and a call on a busy line (one new frame since the
//   last call);
//   the identity check and connect on a buffer of frames for other hosts and
//   on one of ")".
// The link's waits run on a fast clock, so the figures are the scanning work.
//
// And how soon a receiver takes a frame off a real line: frames written a
// character at a time at 9600 baud onto a pseudo-terminal, the line idle
// between them, and ReceiveFrame waiting for each on the program's port.
// Per frame, the time from its ")" on the line to ReceiveFrame's return
// (median and maximum), the host's CPU time per second of the wait and how
// often a second the receiving thread was woken.
// Run: build/benchmarks/bench_link (QT_QPA_PLATFORM=offscreen).
#include "Figures.h"
#include "app/ProgramWiring.h"
#include "core/frmMain.h"
#include "core/modLog.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "serial/PortMap.h"
#include "serial/SerialLine.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using measure::Percentile;
using measure::ThreadCpuSeconds;
using measure::ThreadWakeups;

// A line whose instrument answers each identity or connect request with its
// connected identity reply, and on which a test puts characters at will.
struct FloodLine {
    QByteArray incoming;
};

class FloodLineEnd final : public serial::Line {
public:
    explicit FloodLineEnd(FloodLine& line) : line_(line) {}
    void Apply(const serial::LineSettings&) override {}
    void Write(const QByteArray& bytes) override {
        written_ += bytes;
        if (!written_.endsWith("\r\n"))
            return;
        if (written_.contains("Who are you?") || written_.contains("Connect to me!"))
            line_.incoming += "(cA2K7310100030f0201CK0013YYXFFFF)\r\n";
        written_.clear();
    }
    QByteArray Read(qint64) override {
        QByteArray taken;
        taken.swap(line_.incoming);
        return taken;
    }
    qint64 Waiting() override { return line_.incoming.size(); }
    void DiscardInput() override { line_.incoming.clear(); }
    void Close() override {}

private:
    FloodLine& line_;
    QByteArray written_;
};

FloodLine& line() {
    static FloodLine l;
    return l;
}

void openPort() {
    static serial::ScopedLineOpener opener({});
    serial::CommControl& port = MainWindow().comPort;
    if (!port.PortOpen()) {
        serial::SetLineOpener(
            [](int, const serial::LineSettings&) { return std::make_unique<FloodLineEnd>(line()); });
        port.SetSettings(QStringLiteral("9600,n,8,1"));
        port.SetPortOpen(true);
    }
    modQlon::HostId = QStringLiteral("oHIc");
    modQlon::EnsureHostId();
    modQlon::sWarningNoneOfThe = QStringLiteral("loaded");
    basic::Clock::SetSpeed(1000.0);
}

// `text` repeated up to the buffer's limit.
QString filled(const QString& text) {
    QString buffer;
    while (buffer.size() + text.size() <= modQlon::ReceiveBufferLimit)
        buffer += text;
    return buffer;
}

const QString Foreign = QStringLiteral("(dB63t0X;FFFF)");

// The buffer as a flood leaves it, seen by no receiver yet.
void flood(const QString& text) {
    modQlon::FlushInput();
    line().incoming = filled(text).toLatin1();
    modQlon::ReadPortIntoBuffer();
}

void ReceiveFrameFirstLookAtAFullBuffer(benchmark::State& state) {
    openPort();
    for (auto _ : state) {
        state.PauseTiming();
        flood(Foreign);
        state.ResumeTiming();
        QString payload;
        benchmark::DoNotOptimize(modQlon::ReceiveFrame(payload, 0.0));
    }
}
BENCHMARK(ReceiveFrameFirstLookAtAFullBuffer)->Unit(benchmark::kMillisecond);

void ReceiveFrameOnABusyLine(benchmark::State& state) {
    openPort();
    flood(Foreign);
    QString payload;
    modQlon::ReceiveFrame(payload, 0.0);
    for (auto _ : state) {
        line().incoming = Foreign.toLatin1();
        benchmark::DoNotOptimize(modQlon::ReceiveFrame(payload, 0.0));
    }
}
BENCHMARK(ReceiveFrameOnABusyLine)->Unit(benchmark::kMillisecond);

void ReceiveRequestReplyFirstLookAtAFullBuffer(benchmark::State& state) {
    openPort();
    for (auto _ : state) {
        state.PauseTiming();
        flood(Foreign);
        state.ResumeTiming();
        benchmark::DoNotOptimize(modQlon::ReceiveRequestReply(u'e', 0.0));
    }
}
BENCHMARK(ReceiveRequestReplyFirstLookAtAFullBuffer)->Unit(benchmark::kMillisecond);

void ReceiveDownloadReplyOnAFullBufferOfParentheses(benchmark::State& state) {
    openPort();
    for (auto _ : state) {
        state.PauseTiming();
        flood(QStringLiteral(")"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(modQlon::ReceiveDownloadReply(0.0));
    }
}
BENCHMARK(ReceiveDownloadReplyOnAFullBufferOfParentheses)->Unit(benchmark::kMillisecond);

void ConnectOnAFullBuffer(benchmark::State& state, const QString& text) {
    openPort();
    for (auto _ : state) {
        state.PauseTiming();
        flood(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(modQlon::ConnectionIsOK());
    }
}
BENCHMARK_CAPTURE(ConnectOnAFullBuffer, ForeignFrames, Foreign)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConnectOnAFullBuffer, Parentheses, QStringLiteral(")"))
    ->Unit(benchmark::kMillisecond);

using Steady = std::chrono::steady_clock;

// A frame of the run's size as the instrument sends it to this host.
const std::string PacedFrame = "(cB4A01Recipe;AP0000012C0000981,990,1002,1011,977,985;FFFF)\r\n";

// Frames written onto a pseudo-terminal at 9600 baud (a character every
// 1.04 ms), the line idle for `idleMs` between them, and ReceiveFrame on the
// program's port waiting for each.
void ReceiveFrameOnAPacedLine(benchmark::State& state) {
    constexpr int Frames = 60;
    const auto idle = std::chrono::milliseconds(state.range(0));
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    constexpr int PtyPort = 9;
    serial::CommControl& port = MainWindow().comPort;
    port.SetPortOpen(false);
    serial::SetLineOpener({});
    serial::PortMap::SetDevice(PtyPort, QString::fromLocal8Bit(::ptsname(master)));
    port.SetCommPort(PtyPort);
    port.SetPortOpen(true);
    modQlon::HostId = QStringLiteral("oHIc");
    modQlon::EnsureHostId();
    modQlon::FlushInput();
    basic::Clock::SetSpeed(1.0);

    const auto character = std::chrono::microseconds(1042);
    std::vector<double> latencyMs;
    double cpu = 0;
    double wall = 0;
    long wakeups = 0;
    for (auto _ : state) {
        std::vector<std::atomic<Steady::rep>> closed(Frames);
        std::thread writer([&] {
            auto next = Steady::now();
            for (int f = 0; f < Frames; ++f) {
                next += idle;
                for (const char c : PacedFrame) {
                    std::this_thread::sleep_until(next);
                    // Stamped as it goes on the line: the receiver may have
                    // it before the write returns.
                    if (c == ')')
                        closed[static_cast<std::size_t>(f)] = Steady::now().time_since_epoch().count();
                    if (::write(master, &c, 1) != 1)
                        return;
                    next += character;
                }
            }
        });
        const double cpuBefore = ThreadCpuSeconds();
        const long wakeupsBefore = ThreadWakeups();
        const auto wallBefore = Steady::now();
        for (int f = 0; f < Frames; ++f) {
            QString payload;
            const QString type = modQlon::ReceiveFrame(payload, 5.0);
            const auto taken = Steady::now();
            if (type != QLatin1String("B4")) {
                state.SkipWithError("a frame was not received");
                break;
            }
            const Steady::time_point close(Steady::duration(closed[static_cast<std::size_t>(f)]));
            latencyMs.push_back(std::chrono::duration<double, std::milli>(taken - close).count());
        }
        cpu += ThreadCpuSeconds() - cpuBefore;
        wakeups += ThreadWakeups() - wakeupsBefore;
        wall += std::chrono::duration<double>(Steady::now() - wallBefore).count();
        writer.join();
    }
    port.SetPortOpen(false);
    ::close(master);
    ::close(slave);
    serial::PortMap::ClearDevices();
    port.SetCommPort(1);
    state.counters["latency_ms_median"] = Percentile(latencyMs, 0.5);
    state.counters["latency_ms_p95"] = Percentile(latencyMs, 0.95);
    state.counters["latency_ms_max"] = Percentile(latencyMs, 1.0);
    state.counters["host_cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    // The times the receiving thread slept and was woken, per second of the
    // wait: what an idle wait costs, whatever the machine's load.
    state.counters["wakeups_per_s"] = wall > 0 ? static_cast<double>(wakeups) / wall : 0.0;
}
BENCHMARK(ReceiveFrameOnAPacedLine)
    ->Arg(20)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ProgramWiring::Install();
    // The drops of a flood go to an event log of the benchmark's own.
    QTemporaryDir logs;
    modLog::LogPath = logs.filePath(QStringLiteral("Corvida.txt"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MainWindow().comPort.SetPortOpen(false);
    return 0;
}
