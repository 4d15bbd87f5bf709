// What the instrument link costs on a flooded line (the receive buffer filled
// to its limit):
//   one receiver call on a buffer of frames for other hosts, the first look
//   at the whole buffer and a call on a busy line (one new frame since the
//   last call);
//   the identity check and connect on a buffer of frames for other hosts and
//   on one of ")".
// The link's waits run on a fast clock, so the figures are the scanning work.
// Run: build/benchmarks/bench_link (QT_QPA_PLATFORM=offscreen).
#include "core/frmMain.h"
#include "core/modLog.h"
#include "link/modQlon.h"
#include "runtime/Clock.h"
#include "serial/CommControl.h"
#include "serial/SerialLine.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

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
    static serial::ScopedLineOpener opener(
        [](int, const serial::LineSettings&) { return std::make_unique<FloodLineEnd>(line()); });
    serial::CommControl& port = MainWindow().comPort;
    if (!port.PortOpen()) {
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
