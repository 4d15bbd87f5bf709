// What the program's busy paths cost through the office:
//   office start to the first open workbook,
//   one named-variable evaluation (definition into "Temp", value back),
//   a 96-well plate written with values, colours and italics,
//   a 50-key translation sheet read,
//   and one office round trip, the unit the others are counted in.
// Run: build/benchmarks/bench_excel (QT_QPA_PLATFORM=offscreen).
#include "excel/Application.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using namespace excel;

namespace {

StartOptions headless() {
    StartOptions options;
    options.display = StartOptions::Display::Headless;
    return options;
}

std::unique_ptr<Application>& shared() {
    static std::unique_ptr<Application> app;
    return app;
}

Application& office() {
    auto& app = shared();
    if (!app)
        app = std::make_unique<Application>(headless());
    return *app;
}

void OfficeStartToFirstWorkbook(benchmark::State& state) {
    for (auto _ : state) {
        Application app(headless());
        auto wb = app.Workbooks().Open(QStringLiteral(CORVIDA_SAMPLE_WORKBOOK));
        benchmark::DoNotOptimize(wb.Name());
        state.PauseTiming();
        app.Quit();
        state.ResumeTiming();
    }
}
BENCHMARK(OfficeStartToFirstWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void OneOfficeRoundTrip(benchmark::State& state) {
    auto wb = office().Workbooks().Add();
    for (auto _ : state)
        benchmark::DoNotOptimize(wb.Saved()); // one question to the office
    wb.Close(false);
}
BENCHMARK(OneOfficeRoundTrip)->Unit(benchmark::kMillisecond);

void NamedVariableEvaluation(benchmark::State& state) {
    auto wb = office().Workbooks().Open(QStringLiteral(CORVIDA_SAMPLE_WORKBOOK));
    for (auto _ : state) {
        const QString definition = wb.Names().Item("VolumeOfReagent1Injection").RefersTo();
        auto temp = office().Range("Temp");
        temp.SetValue(definition);
        benchmark::DoNotOptimize(temp.Value());
    }
    wb.Close(false);
}
BENCHMARK(NamedVariableEvaluation)->Unit(benchmark::kMillisecond);

QVariantList plate(const std::function<QVariant(int, int)>& cell) {
    QVariantList rows;
    for (int r = 0; r < 8; ++r) {
        QVariantList row;
        for (int c = 0; c < 12; ++c)
            row.push_back(cell(r, c));
        rows.push_back(row);
    }
    return rows;
}

void PlateBlockWrite(benchmark::State& state) {
    auto wb = office().Workbooks().Add();
    auto block = wb.Sheets().Item(1).Range("B3").Resize(8, 12);
    // Usable readings unfilled, doubtful ones yellow, missing ones red.
    const auto values = plate([](int r, int c) { return QVariant(1000.5 * (r * 12 + c)); });
    const auto colours = plate([](int r, int c) {
        const int w = r * 12 + c;
        return QVariant(w % 11 == 0 ? 255 : w % 7 == 0 ? 65535 : xlNone);
    });
    const auto italics = plate([](int r, int c) { return QVariant((r * 12 + c) % 13 == 0); });
    for (auto _ : state) {
        block.SetValue(values);
        block.SetInteriorColors(colours);
        block.SetItalics(italics);
    }
    wb.Close(false);
}
BENCHMARK(PlateBlockWrite)->Unit(benchmark::kMillisecond);

void PlateWellByWell(benchmark::State& state) {
    // The same plate as the run engine writes it, one well at a time.
    auto wb = office().Workbooks().Add();
    auto first = wb.Sheets().Item(1).Range("B3");
    for (auto _ : state) {
        for (int w = 0; w < 96; ++w) {
            auto cell = first.Offset(w / 12, w % 12);
            cell.SetValue(1000.5 * w);
            cell.Interior().SetColor(w % 11 == 0 ? 255 : 65535);
            cell.Font().SetItalic(w % 13 == 0);
        }
    }
    wb.Close(false);
}
BENCHMARK(PlateWellByWell)->Unit(benchmark::kMillisecond)->Iterations(3);

void TranslationSheetRead(benchmark::State& state) {
    auto wb = office().Workbooks().Add();
    auto sheet = wb.Sheets().Item(1);
    QVariantList rows;
    for (int k = 0; k < 50; ++k)
        rows.push_back(
            QVariantList{QStringLiteral("sKey%1").arg(k), QStringLiteral("Text number %1").arg(k)});
    sheet.Range("A1:B50").SetValue(rows);
    for (auto _ : state) {
        // The whole sheet in one call, kept in memory for the look-ups.
        benchmark::DoNotOptimize(sheet.UsedRange().Value());
    }
    wb.Close(false);
}
BENCHMARK(TranslationSheetRead)->Unit(benchmark::kMillisecond);

void TranslationKeyByFind(benchmark::State& state) {
    // One key looked up as Excel's Find does it (per key, not per sheet).
    auto wb = office().Workbooks().Add();
    auto sheet = wb.Sheets().Item(1);
    QVariantList rows;
    for (int k = 0; k < 50; ++k)
        rows.push_back(
            QVariantList{QStringLiteral("sKey%1").arg(k), QStringLiteral("Text number %1").arg(k)});
    sheet.Range("A1:B50").SetValue(rows);
    const auto column = sheet.Range("$A:$A");
    int k = 0;
    for (auto _ : state) {
        auto hit = column.Find(QStringLiteral("sKey%1").arg(k++ % 50), Range(), xlWhole);
        benchmark::DoNotOptimize(hit.Offset(0, 1).Value());
    }
    wb.Close(false);
}
BENCHMARK(TranslationKeyByFind)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (auto& o = shared(); o && o->IsRunning())
        o->Quit();
    return 0;
}
