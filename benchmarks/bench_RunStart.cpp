// What the preparation of a protocol costs from its entry to the last append
// of the association table: a 96-well protocol with two injections, in a
// headless office, against the simulator on a pseudo-terminal at the
// instrument's pace (9600 baud, its reply latency). Reported per
// preparation: wall time, frames sent, office calls, and the host's own
// share (the CPU time of the program's thread, which excludes the waits on
// the line and on the office). The header block is included; the runs are
// not: the operator's Cancel during a long incubation delay ends each
// preparation before "Start run!".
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
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>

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
