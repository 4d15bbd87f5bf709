// What a load of a protocol workbook into the options editor costs, in a
// headless office: each shipped template and the largest of the loader's
// fixtures (two injections, second measurements, locked cells), one
// benchmark each, named Load/<workbook>.
// Run: build/benchmarks/bench_protocols
#include "core/modExcel.h"
#include "excel/Application.h"
#include "protocols/frmNewOptions.h"
#include "run/frmLumiTerm.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

const QString ProgramDir = QStringLiteral(CORVIDA_PROGRAM_DIR);
const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);

// Every box is answered with OK, so that a refused workbook cannot wait for
// an operator; a box counts as an error of the benchmark.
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

std::unique_ptr<excel::Application>& shared() {
    static std::unique_ptr<excel::Application> app;
    return app;
}

excel::Application& office() {
    auto& app = shared();
    if (!app) {
        excel::StartOptions options;
        options.display = excel::StartOptions::Display::Headless;
        app = std::make_unique<excel::Application>(options);
        modExcel::ExcelApp = app.get();
    }
    return *app;
}

void Load(benchmark::State& state, const QString& path) {
    excel::Workbook wb = office().Workbooks().Open(path);
    wb.Activate();
    modExcel::WorkbookPath = path;
    modExcel::WorkbookName = QFileInfo(path).fileName();
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(QStringLiteral("New workbook"));
    const int boxesBefore = answers.boxes;
    bool loaded = true;
    for (auto _ : state)
        loaded = editor.LoadOptionsFromWorkbook() && loaded;
    if (!loaded || answers.boxes != boxesBefore)
        state.SkipWithError("the workbook did not load cleanly");
    wb.Close(false);
}

void registerLoads() {
    const char* const shipped[] = {
        "Templates/New/NoInjection.xlt",
        "Templates/New/AfterInjection.xlt",
        "Templates/New/BeforeAndAfterInjection.xlt",
        "Templates/New/AfterBothInjections.xlt",
        "Templates/New/BeforeAndAfterTwoInjections.xlt",
        "Templates/Quenby/GlowAssay.xlt",
        "Templates/Quenby/FlashAssay.xlt",
        "Templates/Quenby/DualReporterAssay.xlt",
        "Templates/Advanced/KineticAfterInjection.xlt",
        "Templates/Advanced/CurrentAndCounts.xlt",
        "Templates/Advanced/GlowAndFlashAssays.xlt",
        "Templates/BeaconCheck.xls",
    };
    QStringList paths;
    for (const char* relative : shipped)
        paths << ProgramDir + QLatin1Char('/') + QLatin1String(relative);
    paths << FixtureDir + QStringLiteral("/Largest.xls");
    for (const QString& path : paths) {
        const std::string name = "Load/" + QFileInfo(path).fileName().toStdString();
        benchmark::RegisterBenchmark(name.c_str(), Load, path)->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::SetDialogHandler(&answers);
    registerLoads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    frmNewOptions::Unload();
    frmLumiTerm::Unload();
    modExcel::ExcelApp = nullptr;
    if (auto& office = shared()) {
        office->Quit();
        office.reset();
    }
    return 0;
}
