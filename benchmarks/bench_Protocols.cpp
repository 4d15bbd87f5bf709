// What a load of a protocol workbook into the options editor costs, in a
// headless office: each shipped template and the largest of the loader's
// fixtures (two injections, second measurements, locked cells), one
// benchmark each, named Load/<workbook>. And what the wizard's transfer of
// its answers into the loaded editor costs for each kind of new protocol,
// named Wizard/<kind>. And what a commit of the loaded editor costs (write
// back, checks, reload), named Apply/<workbook>. And what the start dialog's
// choice of a standard assay costs, from the chosen file to the loaded editor
// (open and load), named Open/<template>.
// Run: build/benchmarks/bench_protocols
#include "app/ProgramWiring.h"
#include "core/modExcel.h"
#include "excel/Application.h"
#include "protocols/frmNewOptions.h"
#include "protocols/frmOpenWorkbook.h"
#include "protocols/frmProtocolCreationWizard.h"
#include "run/frmLumiTerm.h"
#include "runtime/ProgramFolder.h"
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

void Apply(benchmark::State& state, const QString& path) {
    excel::Workbook wb = office().Workbooks().Open(path);
    wb.Activate();
    modExcel::WorkbookPath = path;
    modExcel::WorkbookName = QFileInfo(path).fileName();
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(QStringLiteral("New workbook"));
    const int boxesBefore = answers.boxes;
    bool accepted = editor.LoadOptionsFromWorkbook();
    for (auto _ : state)
        accepted = editor.ValuesAreAllOK() && accepted;
    if (!accepted || answers.boxes != boxesBefore)
        state.SkipWithError("the protocol was not accepted cleanly");
    wb.Close(false);
}

void registerApplies() {
    const QString path =
        ProgramDir + QStringLiteral("/Templates/New/BeforeAndAfterTwoInjections.xlt");
    const std::string name = "Apply/" + QFileInfo(path).fileName().toStdString();
    benchmark::RegisterBenchmark(name.c_str(), Apply, path)->Unit(benchmark::kMillisecond);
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

void Open(benchmark::State& state, const QString& path) {
    office();
    frmOpenWorkbook& dialog = frmOpenWorkbook::Instance();
    const int boxesBefore = answers.boxes;
    bool loaded = true;
    for (auto _ : state) {
        modExcel::WorkbookPath = path;
        modExcel::WorkbookName = QFileInfo(path).fileName();
        frmNewOptions::Instance().SetTag(QStringLiteral("New template"));
        loaded = dialog.OpenChosenWorkbook() && modExcel::WorkbookFormatOK && loaded;
        state.PauseTiming();
        modExcel::CloseSavePermission = modExcel::PermitNextClose;
        office().ActiveWorkbook().Close(false);
        modExcel::CloseSavePermission = modExcel::PermitNothing;
        state.ResumeTiming();
    }
    if (!loaded || answers.boxes != boxesBefore)
        state.SkipWithError("the template did not open and load cleanly");
}

void registerOpens() {
    for (const char* name : {"GlowAssay.xlt", "FlashAssay.xlt", "DualReporterAssay.xlt"}) {
        const QString path =
            ProgramDir + QStringLiteral("/Templates/Quenby/") + QLatin1String(name);
        const std::string benchmarkName = std::string("Open/") + name;
        benchmark::RegisterBenchmark(benchmarkName.c_str(), Open, path)
            ->Unit(benchmark::kMillisecond);
    }
}

// The wizard answered for a kind, every page accepted and every well
// selected, ended on the well page with its template chosen.
bool answerWizard(frmProtocolCreationWizard& w, int injectors, bool measureBefore) {
    using Wizard = frmProtocolCreationWizard;
    w.Form_Activate();
    w.optNumberOfInjectors(injectors)->click();
    w.cmdNext->click();
    if (injectors > 0) {
        w.optMeasurementBeforeInjection(measureBefore ? 1 : 0)->click();
        w.cmdNext->click();
    }
    while (w.CurrentPage() != Wizard::WellSelectionPage) {
        const int page = w.CurrentPage();
        if (page == Wizard::SingleInjectionPage)
            w.optChoiceOfInjector(2)->click();
        for (const Wizard::ParameterRow& row : w.Parameters(page).rows)
            row.accept->click();
        w.cmdNext->click();
        if (w.CurrentPage() == page)
            return false;
    }
    w.cmdAllCells->click();
    w.cmdNext->click();
    return w.Tag() == QLatin1String("Finish");
}

// One transfer into the editor that has loaded the kind's template. The
// by-wizard Apply that follows it joins this benchmark once the editor
// checks and writes back.
void WizardTransfer(benchmark::State& state, int injectors, bool measureBefore) {
    frmProtocolCreationWizard::Unload();
    frmProtocolCreationWizard& wizard = frmProtocolCreationWizard::Instance();
    if (!answerWizard(wizard, injectors, measureBefore)) {
        state.SkipWithError("the wizard did not reach its template");
        return;
    }
    excel::Workbook wb = office().Workbooks().Open(modExcel::WorkbookPath);
    wb.Activate();
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(QStringLiteral("Exit"));
    const int boxesBefore = answers.boxes;
    if (!editor.LoadOptionsFromWorkbook()) {
        state.SkipWithError("the template did not load");
        wb.Close(false);
        return;
    }
    for (auto _ : state)
        wizard.CopyWizardParametersIntoTabBox();
    if (answers.boxes != boxesBefore)
        state.SkipWithError("a message box came up");
    wb.Close(false);
    frmProtocolCreationWizard::Unload();
}

void registerWizardTransfers() {
    struct Kind {
        const char* name;
        int injectors;
        bool measureBefore;
    };
    const Kind kinds[] = {
        {"NoInjection", 0, false},         {"BeforeAndAfterInjection", 1, true},
        {"AfterInjection", 1, false},      {"BeforeAndAfterTwoInjections", 2, true},
        {"AfterBothInjections", 2, false},
    };
    for (const Kind& kind : kinds) {
        const std::string name = std::string("Wizard/") + kind.name;
        benchmark::RegisterBenchmark(name.c_str(), WizardTransfer, kind.injectors,
                                     kind.measureBefore)
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProgramWiring::Install();
    ui::SetDialogHandler(&answers);
    // The wizard names its templates in the program folder.
    basic::SetAppPath(ProgramDir);
    registerLoads();
    registerWizardTransfers();
    registerApplies();
    registerOpens();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    frmOpenWorkbook::Unload();
    frmProtocolCreationWizard::Unload();
    frmNewOptions::Unload();
    frmLumiTerm::Unload();
    // The office's objects go before the office, as in the program: the
    // start dialog's choice keeps its protocol workbook, and a workbook
    // released at exit, after the office, takes the process down.
    modExcel::ProtocolWorkbook = excel::Workbook();
    modExcel::SubProtocolWorkbook = excel::Workbook();
    modExcel::ExcelApp = nullptr;
    if (auto& office = shared()) {
        office->Quit();
        office.reset();
    }
    return 0;
}
