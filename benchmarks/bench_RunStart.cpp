// What the preparation of a protocol costs from its entry to the last append
// of the association table: a 96-well protocol with two injections, in a
// headless office, against the simulator on a pseudo-terminal at the
// instrument's pace (9600 baud, its reply latency). Reported per
// preparation: wall time, frames sent, office calls, and the host's own
// share (the CPU time of the program's thread, which excludes the waits on
// the line and on the office). The header block is included; the runs are
// not: the operator's Cancel during a long incubation delay ends each
// preparation before "Start run!".
//
// Then a whole run over the same line: the run loop hands each well to the
// well writer, which writes it into the workbook while the instrument goes on
// reporting. Per well the host's time in the writer (median, 95th
// percentile, maximum) against the line time of the report that completes
// the well (the next well's first report, 10 bits a character); the writer
// must stay well within it or the line backs up.
//
// Then the operator's Start click on the same 96-well protocol up to the
// arrival of its first "Start run!" at the instrument (the operator's Cancel
// then ends the run), and the merge of each
// sub-protocol of a super-protocol of three parts: from the end of the
// previous step (the start's own reload, or the previous sub-protocol's run
// and the restore after it) to the reload of the merged protocol, wall time
// and the host's share. The runs of the sub-protocols are left out.
//
// Last, a glow run of the whole plate (no injection, photon counts) against
// the simulator as a process of its own at its own pace: this process's CPU
// time (every thread: the GUI thread, the office's bridge) over the run's
// wall time, which is what the program costs the machine while it mostly
// waits for the instrument.
//
// Every workbook is a copy in a temporary folder.
// Run: build/benchmarks/bench_run_start
#include "Figures.h"
#include "app/ProgramWiring.h"
#include "core/frmMain.h"
#include "core/modExcel.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/ProgramFolder.h"
#include "serial/CommControl.h"
#include "serial/PortMap.h"
#include "simulator/PtyServer.h"
#include "simulator/Simulator.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

using measure::Percentile;
using measure::ThreadCpuSeconds;
using measure::ThreadWakeups;

const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);
const QString RunFixtureDir = QStringLiteral(RUN_OFFICE_TEST_DATA);
constexpr int Port = 7;

// Every box is answered with its first button and counted: a box is an
// error of the benchmark.
class AnswerOk : public ui::DialogHandler {
public:
    ui::MsgBoxResult messageBox(const ui::MessageBoxRequest&) override {
        ++boxes;
        return ui::vbOK;
    }
    std::optional<QString> openFile(const ui::OpenFileRequest&) override { return {}; }
    std::optional<QString> saveFile(const ui::SaveFileRequest&) override { return {}; }
    std::optional<QString> chooseFolder(const ui::FolderRequest&) override { return {}; }
    int boxes = 0;
};
AnswerOk answers;

struct Setup {
    std::unique_ptr<excel::Application> office;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<sim::PtyServer> server;
    QTemporaryDir data;
    excel::Workbook workbook;
};
Setup* setup = nullptr;

bool Prepare(Setup& s) {
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Headless;
    s.office = std::make_unique<excel::Application>(options);
    modExcel::ExcelApp = s.office.get();
    // The program's texts, from the translations workbook of the program
    // folder.
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    if (!modXlate::Initialize())
        return false;

    // The per-instrument event log takes the recipe lines.
    if (modXlate::CompanyName.isEmpty())
        modXlate::CompanyName = QStringLiteral("Aldera Instruments");
    if (modXlate::ProductName.isEmpty())
        modXlate::ProductName = QStringLiteral("NIVALO");
    const QString common = s.data.filePath(QStringLiteral("common"));
    for (const char* folder : {"EventLogs", "DarkCurrents", "StepCounts"})
        QDir().mkpath(common + QLatin1Char('/') + modXlate::CompanyName + QLatin1Char('/') +
                      modXlate::ProductName + QLatin1Char('/') + QLatin1String(folder));
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);

    s.simulator = std::make_unique<sim::Simulator>(sim::Timing::Realistic());
    s.simulator->setParameter(
        18, static_cast<std::uint32_t>(modK731::PrimedBit(1) | modK731::PrimedBit(2)));
    s.server = std::make_unique<sim::PtyServer>(*s.simulator);
    serial::PortMap::SetDevice(Port, QString::fromStdString(s.server->devicePath()));
    MainWindow().comPort.SetPortOpen(false);
    MainWindow().comPort.SetCommPort(Port);
    modQlon::SoftlogicOffered = true;
    modQlon::FirmwareOffered = true;
    frmLumiTerm& window = frmLumiTerm::Instance();
    window.Form_Load();
    if (!window.ConnectToAlderaAndShowPumpMaintenance(false))
        return false;

    // Copies only: a benchmark killed with a fixture open would leave the
    // office's lock file beside it.
    const QString path = s.data.filePath(QStringLiteral("LegalTwoInjections.xls"));
    if (!QFile::copy(FixtureDir + QStringLiteral("/LegalTwoInjections.xls"), path))
        return false;
    if (!QDir(s.data.path()).mkpath(QStringLiteral("Super")))
        return false;
    for (const char* name : {"Super/ThreePartSuper.xls", "Super/SubA.xls", "SubB.xls"})
        if (!QFile::copy(RunFixtureDir + u'/' + QLatin1String(name),
                         s.data.filePath(QLatin1String(name))))
            return false;
    s.workbook = s.office->Workbooks().Open(path);
    s.workbook.Activate();
    modExcel::WorkbookPath = path;
    modExcel::WorkbookName = QFileInfo(path).fileName();
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(QStringLiteral("New workbook"));
    if (!editor.LoadOptionsFromWorkbook())
        return false;
    for (int k = 0; k < 96; ++k)
        editor.fraSelectWells->SetSelected(k, true);
    editor.updIncubationDelay->SetValue(3600);
    frmAdvancedUserOptions::Instance();
    return answers.boxes == 0;
}

void PreparationOf96WellsWithTwoInjections(benchmark::State& state) {
    if (!setup) {
        state.SkipWithError("no office or no instrument");
        return;
    }
    frmLumiTerm& window = frmLumiTerm::Instance();
    double cpu = 0;
    double frames = 0;
    double calls = 0;
    const int boxesBefore = answers.boxes;
    for (auto _ : state) {
        setup->simulator->clearLogs();
        // Seen first at the incubation delay: nothing is started.
        window.CancelRequested = true;
        window.RunEndedAbnormally = false;
        const long long callsBefore = excel::OfficeCallsMade();
        const double cpuBefore = ThreadCpuSeconds();
        window.JustOneProtocol();
        cpu += ThreadCpuSeconds() - cpuBefore;
        calls += static_cast<double>(excel::OfficeCallsMade() - callsBefore);
        frames += static_cast<double>(setup->simulator->received().size());
    }
    if (window.RunEndedAbnormally || answers.boxes != boxesBefore ||
        !setup->simulator->runs().empty())
        state.SkipWithError("the preparation did not complete");
    const double n = static_cast<double>(state.iterations());
    state.counters["frames"] = frames / n;
    state.counters["office_calls"] = calls / n;
    state.counters["host_cpu_s"] = cpu / n;
}
BENCHMARK(PreparationOf96WellsWithTwoInjections)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The report that completes each well: the first report of the next well,
// as it went out on the line (characters, CR LF included).
std::vector<std::size_t> CompletingReportLengths(const sim::RunRecord& run) {
    std::vector<std::size_t> lengths;
    std::string well;
    for (const std::string& wire : run.frames) {
        const std::size_t open = wire.find('(');
        if (open == std::string::npos || wire.compare(open + 2, 2, "B4") != 0)
            continue;
        const auto r = modQlon::WellDataReport::Parse(
            QString::fromStdString(wire.substr(open + 4, wire.find(')', open) - open - 3)));
        const std::optional<int> column = r.column();
        if (!r.measurementsEnd || r.tag == u'x' || !column || *column < 1)
            continue;
        const std::string label = r.well.toStdString();
        if (!well.empty() && label != well)
            lengths.push_back(wire.size());
        well = label;
    }
    return lengths;
}

// 8 wells (A01-A08) with two injections, the instrument at its own
// pace at 9600 baud; the real well writer, timed per well.
void RunOf8WellsWithTheWellWriter(benchmark::State& state) {
    if (!setup) {
        state.SkipWithError("no office or no instrument");
        return;
    }
    frmLumiTerm& window = frmLumiTerm::Instance();
    frmNewOptions& editor = frmNewOptions::Instance();
    for (int k = 0; k < 96; ++k)
        editor.fraSelectWells->SetSelected(k, k < 8);
    editor.updIncubationDelay->SetValue(0);
    std::vector<double> writerMs;
    std::vector<double> writerCpuMs;
    std::vector<double> writerCalls;
    frmLumiTerm::SetWellWriter([&](frmLumiTerm& w) {
        const long long callsBefore = excel::OfficeCallsMade();
        const double cpuBefore = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        w.WriteLastWellToExcel();
        if (w.EndOfPlatePass)
            return;
        writerMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        writerCpuMs.push_back((ThreadCpuSeconds() - cpuBefore) * 1000.0);
        writerCalls.push_back(static_cast<double>(excel::OfficeCallsMade() - callsBefore));
    });
    const int boxesBefore = answers.boxes;
    std::vector<std::size_t> lengths;
    for (auto _ : state) {
        setup->simulator->clearLogs();
        window.CancelRequested = false;
        window.RunEndedAbnormally = false;
        writerMs.clear();
        writerCpuMs.clear();
        writerCalls.clear();
        window.JustOneProtocol();
        const std::vector<sim::RunRecord> runs = setup->simulator->runs();
        if (!runs.empty())
            lengths = CompletingReportLengths(runs.front());
    }
    frmLumiTerm::SetWellWriter({});
    editor.updIncubationDelay->SetValue(3600);
    if (window.RunEndedAbnormally || answers.boxes != boxesBefore || writerMs.size() != 8 ||
        lengths.empty()) {
        state.SkipWithError("the run did not complete");
        return;
    }
    std::vector<double> lineMs;
    for (std::size_t length : lengths)
        lineMs.push_back(static_cast<double>(length) * 10.0 / 9600.0 * 1000.0);
    // The last well is completed by the end of the run, not by a report.
    std::vector<double> written(writerMs.begin(), writerMs.end() - 1);
    std::vector<double> share;
    for (std::size_t k = 0; k < written.size() && k < lineMs.size(); ++k)
        share.push_back(written[k] / lineMs[k] * 100.0);
    state.counters["writer_ms_median"] = Percentile(writerMs, 0.5);
    state.counters["writer_ms_p95"] = Percentile(writerMs, 0.95);
    state.counters["writer_ms_max"] = Percentile(writerMs, 1.0);
    state.counters["line_ms_median"] = Percentile(lineMs, 0.5);
    state.counters["share_pct_median"] = Percentile(share, 0.5);
    state.counters["share_pct_max"] = Percentile(share, 1.0);
    // Its own work (the rest is waiting for the office) and the office calls.
    state.counters["writer_cpu_ms_median"] = Percentile(writerCpuMs, 0.5);
    state.counters["office_calls_median"] = Percentile(writerCalls, 0.5);
    std::printf("completing report: %zu to %zu characters, %.1f to %.1f ms on the line\n",
                *std::min_element(lengths.begin(), lengths.end()),
                *std::max_element(lengths.begin(), lengths.end()),
                *std::min_element(lineMs.begin(), lineMs.end()),
                *std::max_element(lineMs.begin(), lineMs.end()));
}
BENCHMARK(RunOf8WellsWithTheWellWriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The options editor loads the active workbook's protocol as the program's
// own start does.
void ReloadInTheEditor(const QString& reason) {
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(reason);
    editor.Showform();
}

void ClickStart(frmLumiTerm& window) {
    window.cmdStartCancelConfigure(QStringLiteral("Start"));
    window.cmdStartCancel->click();
}

// The Start click on the 96-well protocol with two injections (every well
// selected, no incubation delay) up to the first "Start run!" on the line;
// the operator's Cancel, as soon as the instrument has it, ends the run.
void StartClickTo96WellsFirstStartRun(benchmark::State& state) {
    if (!setup) {
        state.SkipWithError("no office or no instrument");
        return;
    }
    frmLumiTerm& window = frmLumiTerm::Instance();
    frmLumiTerm::SetProtocolWindows(
        {{}, ReloadInTheEditor, [&window] { window.JustOneProtocol(); }});
    setup->workbook.Activate();
    double cpuBefore = 0;
    double cpu = 0;
    bool seen = true;
    std::optional<sim::TimePoint> startRun;
    std::vector<double> toStartRun;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (startRun)
            return;
        for (const sim::ReceivedFrame& frame : setup->simulator->received())
            if (frame.command == sim::Command::StartRun) {
                startRun = frame.time;
                cpu += ThreadCpuSeconds() - cpuBefore;
                window.CancelRequested = true;
                return;
            }
    });
    for (auto _ : state) {
        setup->simulator->clearLogs();
        window.CancelRequested = false;
        window.RunEndedAbnormally = false;
        startRun.reset();
        watch.start();
        cpuBefore = ThreadCpuSeconds();
        const sim::TimePoint clicked = sim::Clock::now();
        ClickStart(window);
        watch.stop();
        if (!startRun)
            seen = false;
        else
            toStartRun.push_back(
                std::chrono::duration<double, std::milli>(*startRun - clicked).count());
    }
    frmLumiTerm::SetProtocolWindows({});
    if (!seen) {
        state.SkipWithError("no \"Start run!\" after the click");
        return;
    }
    state.counters["to_start_run_ms_median"] = Percentile(toStartRun, 0.5);
    state.counters["to_start_run_ms_max"] = Percentile(toStartRun, 1.0);
    // Seen by a 5 ms poll: an upper bound.
    state.counters["host_cpu_ms_to_start_run"] =
        cpu * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(StartClickTo96WellsFirstStartRun)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The merge of each sub-protocol of a super-protocol of three parts.
void MergeOfEachSubProtocolOfThree(benchmark::State& state) {
    if (!setup) {
        state.SkipWithError("no office or no instrument");
        return;
    }
    frmLumiTerm& window = frmLumiTerm::Instance();
    const QString path = setup->data.filePath(QStringLiteral("Super/ThreePartSuper.xls"));
    excel::Workbook super = setup->office->Workbooks().Open(path);
    super.Activate();
    modExcel::WorkbookPath = path;
    modExcel::WorkbookName = QFileInfo(path).fileName();

    std::vector<double> wallMs;
    std::vector<double> cpuMs;
    int reloads = 0;
    int protocols = 0;
    std::chrono::steady_clock::time_point wallMark;
    double cpuMark = 0;
    const auto mark = [&] {
        wallMark = std::chrono::steady_clock::now();
        cpuMark = ThreadCpuSeconds();
    };
    frmLumiTerm::SetProtocolWindows(
        {{},
         [&](const QString& reason) {
             // Every reload after the start's own
             // ends a merge.
             if (++reloads > 1) {
                 wallMs.push_back(std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - wallMark)
                                      .count());
                 cpuMs.push_back((ThreadCpuSeconds() - cpuMark) * 1000.0);
             }
             ReloadInTheEditor(reason);
             mark();
         },
         [&] {
             ++protocols;
             mark();
         }});
    const int boxesBefore = answers.boxes;
    for (auto _ : state) {
        setup->simulator->clearLogs();
        window.CancelRequested = false;
        window.RunEndedAbnormally = false;
        reloads = 0;
        ClickStart(window);
    }
    frmLumiTerm::SetProtocolWindows({});
    super.Close(false);
    setup->workbook.Activate();
    modExcel::WorkbookPath = setup->data.filePath(QStringLiteral("LegalTwoInjections.xls"));
    modExcel::WorkbookName = QStringLiteral("LegalTwoInjections.xls");
    const auto n = static_cast<std::size_t>(state.iterations());
    if (answers.boxes != boxesBefore || wallMs.size() != 3 * n ||
        protocols != static_cast<int>(3 * n)) {
        state.SkipWithError("the super-protocol did not run its three parts");
        return;
    }
    state.counters["merge_ms_median"] = Percentile(wallMs, 0.5);
    state.counters["merge_ms_max"] = Percentile(wallMs, 1.0);
    state.counters["merge_host_cpu_ms_median"] = Percentile(cpuMs, 0.5);
    state.counters["merge_host_cpu_ms_max"] = Percentile(cpuMs, 1.0);
    for (std::size_t k = 0; k < wallMs.size(); ++k)
        std::printf("merge of sub-protocol %zu: %.0f ms, host %.0f ms\n", k % 3 + 1, wallMs[k],
                    cpuMs[k]);
}
BENCHMARK(MergeOfEachSubProtocolOfThree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// 96 wells of a protocol without injection (counts for 1 s a well) against
// the simulator program on its own pseudo-terminal at the instrument's pace.
void GlowRunOf96WellsAtTheSimulatorsPace(benchmark::State& state) {
    if (!setup) {
        state.SkipWithError("no office or no instrument");
        return;
    }
    QProcess simulator;
    simulator.start(QStringLiteral(CORVIDA_SIMULATOR), {});
    QString device;
    if (simulator.waitForStarted(10000) && simulator.waitForReadyRead(10000))
        device = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    if (device.isEmpty()) {
        state.SkipWithError("the simulator program did not start");
        return;
    }
    constexpr int GlowPort = 8;
    frmLumiTerm& window = frmLumiTerm::Instance();
    modQlon::ForgetConnection();
    serial::PortMap::SetDevice(GlowPort, device);
    MainWindow().comPort.SetCommPort(GlowPort);
    const QString path = setup->data.filePath(QStringLiteral("LegalNoInjection.xls"));
    QFile::remove(path);
    excel::Workbook glow;
    frmNewOptions& editor = frmNewOptions::Instance();
    const int boxesBefore = answers.boxes;
    bool ready = window.ConnectToAlderaAndShowPumpMaintenance(false) &&
                 QFile::copy(FixtureDir + QStringLiteral("/LegalNoInjection.xls"), path);
    if (ready) {
        glow = setup->office->Workbooks().Open(path);
        glow.Activate();
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        editor.SetTag(QStringLiteral("New workbook"));
        ready = editor.LoadOptionsFromWorkbook();
    }
    double wall = 0;
    double cpu = 0;
    double threadCpu = 0;
    long wakeups = 0;
    if (ready) {
        for (int k = 0; k < 96; ++k)
            editor.fraSelectWells->SetSelected(k, true);
        editor.updIncubationDelay->SetValue(0);
        for (auto _ : state) {
            window.CancelRequested = false;
            window.RunEndedAbnormally = false;
            const double cpuBefore = ProcessCpuSeconds();
            const double threadCpuBefore = ThreadCpuSeconds();
            const long wakeupsBefore = ThreadWakeups();
            const auto start = std::chrono::steady_clock::now();
            window.JustOneProtocol();
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu += ProcessCpuSeconds() - cpuBefore;
            threadCpu += ThreadCpuSeconds() - threadCpuBefore;
            wakeups += ThreadWakeups() - wakeupsBefore;
        }
    }
    const bool complete = ready && !window.RunEndedAbnormally && answers.boxes == boxesBefore;
    if (!glow.IsNothing() && glow.IsOpen())
        glow.Close(false);
    modQlon::ForgetConnection();
    simulator.kill();
    simulator.waitForFinished(5000);
    if (!complete) {
        state.SkipWithError("the glow run did not complete");
        return;
    }
    state.counters["run_s"] = wall / static_cast<double>(state.iterations());
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_pct_of_wall"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    // The program's thread alone, and how often a second it slept and was
    // woken (what its waiting costs, whatever the machine's load).
    state.counters["gui_thread_cpu_pct_of_wall"] = wall > 0 ? 100.0 * threadCpu / wall : 0.0;
    state.counters["gui_thread_wakeups_per_s"] =
        wall > 0 ? static_cast<double>(wakeups) / wall : 0.0;
}
BENCHMARK(GlowRunOf96WellsAtTheSimulatorsPace)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProgramWiring::Install();
    ui::SetDialogHandler(&answers);
    Setup s;
    if (Prepare(s))
        setup = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setup = nullptr;
    frmNewOptions::Unload();
    frmAdvancedUserOptions::Unload();
    modQlon::ForgetConnection();
    frmLumiTerm::Unload();
    if (!s.workbook.IsNothing() && s.workbook.IsOpen())
        s.workbook.Close(false);
    modXlate::Close();
    modExcel::ExcelApp = nullptr;
    if (s.office)
        s.office->Quit();
    s.office.reset();
    s.server.reset();
    return 0;
}
