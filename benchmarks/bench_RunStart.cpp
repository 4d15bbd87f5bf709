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
// Run: build/benchmarks/bench_run_start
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
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);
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

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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

    const QString path = FixtureDir + QStringLiteral("/LegalTwoInjections.xls");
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

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(k, values.size() - 1)];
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
    frmLumiTerm::SetWellWriter([&writerMs](frmLumiTerm& w) {
        const auto start = std::chrono::steady_clock::now();
        w.WriteLastWellToExcel();
        if (!w.EndOfPlatePass)
            writerMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    });
    const int boxesBefore = answers.boxes;
    std::vector<std::size_t> lengths;
    for (auto _ : state) {
        setup->simulator->clearLogs();
        window.CancelRequested = false;
        window.RunEndedAbnormally = false;
        writerMs.clear();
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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
