// What the well writer costs the host per well, against the time the report
// that completes the well takes on the line (9600 baud, 10 bits a character:
// 1.04 ms a character). The goal: the host never holds the line back, so its
// time from the report's last byte to the well's values in the workbook stays
// within 5 % of that report's line time.
//
// 96-well runs into real protocol workbooks in a headless office, the
// operator locked out of the office: the well reports are stored as the run
// loop stores them (texts as the instrument sends them) and each well handed
// to the writer. Printed per layout: the completing report's length and line
// time, the host time per well (median, 95th percentile, maximum) and the
// office calls per well; then the office calls of the end-of-plate pass over
// a block's unsampled wells, of an auto-hide of the plate's columns and of a
// kinetic column with its colours; and, for kinetic runs of 60 and of 1000
// points a well, the write of the plate's first wells against its last ones
// (the office's time must not grow along the plate).
// Run: build/benchmarks/bench_well_results
#include "Figures.h"
#include "app/ProgramWiring.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modShell.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "protocols/frmNewOptions.h"
#include "run/ProtocolPreparation.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/ProgramFolder.h"
#include "ui/MsgBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

using measure::Percentile;

const QString FixtureDir = QStringLiteral(PROTOCOLS_OFFICE_TEST_DATA);
// A character on the line: 10 bits at 9600 baud.
constexpr double LineMillisecondsPerCharacter = 10.0 / 9600.0 * 1000.0;
// What a frame adds to its payload: the marker ("(" and the address
// character), the frame type, "FFFF", ")" and CR LF.
constexpr int FrameOverhead = 2 + 2 + 4 + 1 + 2;

class AnswerOk : public ui::DialogHandler {
public:
    ui::MsgBoxResult messageBox(const ui::MessageBoxRequest& request) override {
        ++boxes;
        std::fprintf(stderr, "box: %s | %s\n", qPrintable(request.title),
                     qPrintable(request.prompt));
        return ui::vbOK;
    }
    std::optional<QString> openFile(const ui::OpenFileRequest&) override { return {}; }
    std::optional<QString> saveFile(const ui::SaveFileRequest&) override { return {}; }
    std::optional<QString> chooseFolder(const ui::FolderRequest&) override { return {}; }
    int boxes = 0;
};
AnswerOk answers;

std::unique_ptr<excel::Application> office;
excel::Workbook workbook;
QTemporaryDir* copies = nullptr;

bool Open(const QString& fixture) {
    if (!workbook.IsNothing() && workbook.IsOpen())
        workbook.Close(false);
    const QString name = fixture + QStringLiteral(".xls");
    const QString path = copies->filePath(name);
    QFile::remove(path);
    if (!QFile::copy(FixtureDir + QLatin1Char('/') + name, path))
        return false;
    modExcel::WorkbookPath = path;
    modExcel::WorkbookName = QFileInfo(path).fileName();
    workbook = office->Workbooks().Open(path);
    workbook.Activate();
    frmNewOptions& editor = frmNewOptions::Instance();
    editor.SetTag(QStringLiteral("New workbook"));
    return editor.LoadOptionsFromWorkbook();
}

void StartRun() {
    frmLumiTerm& window = frmLumiTerm::Instance();
    window.ProtocolStartTime = QDateTime::currentDateTime();
    window.RunStartTime = QDateTime::currentDateTime();
    window.LastWrittenWellIndex = -1;
    window.LastWell.clear();
    window.LastDarkCurrent = 2.0F;
    window.RunStitchingRatio = 1500.0F;
    window.RunLowCurrentLimit = 4500.0F;
    window.RunSpikeRatio = 10.0F;
    window.RunCountRateLimit = 2.0e6F;
    window.RunPulsePairResolution = 2.5e-8F;
    for (std::int16_t group = 0; group < 4; ++group)
        window.RunFirstDataAddresses[group] = modExcel::FirstDataAddress(group);
    window.prgRunProgress->setMaximum(96);
    window.prgRunProgress->setValue(0);
}

QString Label(int position) {
    return QString(QChar(u'A' + position / 12)) +
           QString::number(position % 12 + 1).rightJustified(2, u'0');
}

// A well data report's payload as the instrument sends it.
QString Payload(int position, QChar sensor, const QString& readings) {
    return Label(position) + QStringLiteral("Recipe;A") + sensor + QStringLiteral("0000012C") +
           QStringLiteral("0000") + readings + u';';
}

QString CountReadings(int count) {
    QStringList readings;
    for (int i = 0; i < count; ++i)
        readings << QString::number(980 + (i * 37) % 41);
    return readings.join(u',');
}

struct Figures {
    std::vector<double> hostMs;
    std::vector<double> cpuMs;
    std::vector<long long> calls;
};

// The CPU time of the program's thread: the host's own work, without the
// waits for the office's answers.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// Hands one well to the writer and measures it.
void Write(Figures& figures) {
    const long long before = excel::OfficeCallsMade();
    const double cpu = ThreadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    frmLumiTerm::Instance().WriteLastWellToExcel();
    const auto end = std::chrono::steady_clock::now();
    figures.cpuMs.push_back(ThreadCpuMs() - cpu);
    figures.hostMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    figures.calls.push_back(excel::OfficeCallsMade() - before);
}

void Print(const char* what, int reportLength, const Figures& f) {
    const double lineMs = reportLength * LineMillisecondsPerCharacter;
    std::vector<double> calls(f.calls.begin(), f.calls.end());
    const double median = Percentile(f.hostMs, 0.5);
    std::printf("%-52s report %4d chars, line %7.1f ms | host median %6.2f ms, p95 %6.2f ms, "
                "max %6.2f ms (%.1f %% of line at median; host CPU median %.2f ms) | office calls "
                "median %.0f, max %.0f\n",
                what, reportLength, lineMs, median, Percentile(f.hostMs, 0.95),
                Percentile(f.hostMs, 1.0), 100.0 * median / lineMs, Percentile(f.cpuMs, 0.5),
                Percentile(calls, 0.5), Percentile(calls, 1.0));
}

// A non-kinetic run of the given wells; each well's reports set by `fill`.
void PlateRun(const char* what, const QString& fixture, const std::function<void()>& options,
              const std::function<QString(int)>& fill, int step) {
    if (!Open(fixture)) {
        std::printf("%s: cannot load %s\n", what, qPrintable(fixture));
        return;
    }
    options();
    StartRun();
    frmLumiTerm& window = frmLumiTerm::Instance();
    Figures figures;
    int length = 0;
    for (int position = 0; position < 96; position += step) {
        for (auto& phase : window.WellReports)
            for (auto& entry : phase)
                entry = {};
        const QString completing = fill(position);
        length = static_cast<int>(completing.size()) + FrameOverhead;
        window.LastWell = Label(position);
        Write(figures);
    }
    Print(what, length, figures);
    Figures pass;
    Write(pass);
    std::printf("%-52s end-of-plate pass: %.2f ms, %lld office calls\n", what, pass.hostMs[0],
                pass.calls[0]);
}

QString Counts(int position, int readings) {
    frmLumiTerm& window = frmLumiTerm::Instance();
    const QString values = CountReadings(readings);
    window.WellReports[1][2] = {values + u';', QStringLiteral("300;")};
    return Payload(position, u'P', values);
}

QString Current(int position) {
    frmLumiTerm& window = frmLumiTerm::Instance();
    window.WellReports[1][1] = {QStringLiteral("123.4;"), QStringLiteral("300;")};
    return Payload(position, u'D', QStringLiteral("123.4"));
}

void SetSensor(std::int32_t choice) {
    frmNewOptions::Instance().updSensorsMakingPreInjectionMeasurement->SetValue(choice);
}

// One office round trip as it stands on this machine: a single cell written.
void RoundTrip() {
    if (!Open(QStringLiteral("LegalNoInjection")))
        return;
    const excel::Range cell = office->Range(QStringLiteral("Data!$Z$40"));
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        cell.SetValue(i);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::printf("%-52s median %.2f ms, p95 %.2f ms\n", "one office round trip (a cell written)",
                Percentile(ms, 0.5), Percentile(ms, 0.95));
}

// The readings of one kinetic point at a rate, as its recipe takes them: the
// count that ends the rate's reading ("Rk,P,100m,10;" takes 10).
int ReadingsPerPoint(std::int32_t rate) {
    return QString::fromLatin1(Preparation::KineticRateOf(rate).reading)
        .section(u',', -1)
        .chopped(1)
        .toInt();
}

// A kinetic point's readings at a rate of one point a second: `perPoint`
// readings that add up to `countsPerSecond`.
QString PointReadings(int perPoint, int countsPerSecond) {
    QStringList readings;
    for (int i = 0; i < perPoint; ++i)
        readings << QString::number(countsPerSecond / perPoint + (i < countsPerSecond % perPoint));
    return readings.join(u',');
}

void Kinetic(bool fit, int points = 60) {
    if (!Open(QStringLiteral("Dwell3000000Kinetic"))) {
        std::printf("kinetic: cannot load\n");
        return;
    }
    frmNewOptions& editor = frmNewOptions::Instance();
    // One point a second.
    constexpr std::int32_t Rate = 3;
    const int perPoint = ReadingsPerPoint(Rate);
    editor.updPreInjectionRateOfMeasurements->SetValue(Rate);
    editor.txtAutoFitColumns->setText(fit ? QStringLiteral("1") : QStringLiteral("0"));
    const auto cellWrite = [](const char* when) {
        const excel::Range cell = office->Range(QStringLiteral("Data!$Z$300"));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i)
            cell.SetValue(i);
        std::printf(
            "  one cell written %s: %.2f ms\n", when,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count() /
                10);
    };
    cellWrite("before the kinetic run");
    StartRun();
    office->Range(QStringLiteral("Data!$A$4:$CW$4"))
        .Copy(office->Range(QStringLiteral("Data!$A$65534")));
    cellWrite("after the parking row's copy");
    frmLumiTerm& window = frmLumiTerm::Instance();
    const int Points = points;
    window.KineticMode = true;
    window.KineticAfterInjection = false;
    window.KineticPointCount = Points;
    window.KineticReadings.assign(Points, 0);
    window.KineticValues.assign(Points, 0.0F);
    Figures figures;
    int length = 0;
    for (int position = 0; position < 96; ++position) {
        if (position == 1 || position == 10 || position == 50)
            cellWrite(qPrintable(QStringLiteral("before well %1").arg(position)));
        window.KineticReports.assign(Points + 2, {});
        for (int p = 1; p <= Points; ++p) {
            // Every tenth point of every fourth well above the count-rate limit.
            const QString reading =
                PointReadings(perPoint, position % 4 == 0 && p % 10 == 0 ? 2100000 : 1000 + p);
            window.KineticReports[static_cast<std::size_t>(p)] = {
                reading + u';', QString::number(p - 1) + QStringLiteral(".000")};
            length = static_cast<int>(Payload(position, u'P', reading).size()) + FrameOverhead;
        }
        window.LastWell = Label(position);
        Write(figures);
    }
    const QString what = QStringLiteral("kinetic, %1 points of %2 readings, %3, yellow points")
                             .arg(Points)
                             .arg(perPoint)
                             .arg(fit ? QStringLiteral("fitting") : QStringLiteral("no fitting"));
    Print(qPrintable(what), length, figures);
    // Along the plate: the first well after the block's preparation, the
    // last well, and the medians of the first and last twelve.
    const std::vector<double> first(figures.hostMs.begin() + 1, figures.hostMs.begin() + 13);
    const std::vector<double> last(figures.hostMs.end() - 12, figures.hostMs.end());
    std::printf("%-52s well A02 %.2f ms, H12 %.2f ms (%.2f x); median of A02-B01 %.2f ms, of "
                "G01-H12 %.2f ms (%.2f x)\n",
                qPrintable(what), figures.hostMs[1], figures.hostMs.back(),
                figures.hostMs.back() / figures.hostMs[1], Percentile(first, 0.5),
                Percentile(last, 0.5), Percentile(last, 0.5) / Percentile(first, 0.5));
    if (Points != 60)
        return;
    std::vector<double> coloured;
    for (std::size_t i = 0; i < figures.calls.size(); i += 4)
        coloured.push_back(static_cast<double>(figures.calls[i]));
    std::printf("%-52s a kinetic column with its colours: %.0f office calls (first well "
                "excluded: %lld)\n",
                "kinetic", Percentile(coloured, 0.5),
                figures.calls.size() > 4 ? figures.calls[4] : 0LL);
    window.KineticMode = false;
    if (!fit)
        return;
    // Where a kinetic well's time goes: its office operations one by one.
    const excel::Range column = office->Range(QStringLiteral("Data!$E$4")).Resize(Points, 1);
    const auto time = [](const char* what, const std::function<void()>& operation) {
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            const auto start = std::chrono::steady_clock::now();
            operation();
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::printf("  %-50s median %.2f ms\n", what, Percentile(ms, 0.5));
    };
    QVariantList values;
    QVariantList colors;
    QVariantList italics;
    for (int p = 0; p < Points; ++p) {
        values << QVariantList{1000 + p};
        colors << QVariantList{p % 10 == 9 ? QVariant(65535LL) : QVariant()};
        italics << QVariantList{p % 10 == 9 ? QVariant(true) : QVariant()};
    }
    time("ScreenUpdating off and on", [] {
        office->SetScreenUpdating(false);
        office->SetScreenUpdating(true);
    });
    time("a column of 60 values", [&] { column.SetValue(QVariant(values)); });
    const excel::Range row = office->Range(QStringLiteral("Data!$E$300")).Resize(1, Points);
    QVariantList rowValues;
    for (int p = 0; p < Points; ++p)
        rowValues << 1000 + p;
    time("a row of 60 values", [&] { row.SetValue(QVariant(QVariantList{QVariant(rowValues)})); });
    time("60 cells of a column one by one", [&] {
        for (int p = 0; p < Points; ++p)
            column.Offset(p, 0).Resize(1, 1).SetValue(p);
    });
    time("its colours", [&] { column.SetInteriorColors(QVariant(colors)); });
    time("its italics", [&] { column.SetItalics(QVariant(italics)); });
    time("the column fitted", [&] { column.EntireColumn().AutoFit(); });
    time("busy begun and ended", [] {
        modExcel::BeginBusy();
        modExcel::EndBusy();
    });
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProgramWiring::Install();
    ui::SetDialogHandler(&answers);
    QTemporaryDir folder;
    copies = &folder;
    excel::StartOptions options;
    options.display = excel::StartOptions::Display::Headless;
    office = std::make_unique<excel::Application>(options);
    modExcel::ExcelApp = office.get();
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    if (!modXlate::Initialize()) {
        std::printf("no translations\n");
        return 1;
    }
    const QString common = folder.filePath(QStringLiteral("common"));
    QDir().mkpath(common + QLatin1Char('/') + modXlate::CompanyName + QLatin1Char('/') +
                  modXlate::ProductName + QStringLiteral("/EventLogs"));
    modShell::SetSpecialFolder(modShell::CSIDL_COMMON_APPDATA, common);
    modLog::Initialize(modXlate::CompanyName, modXlate::ProductName);
    frmLumiTerm::Instance().Form_Load();
    frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[0]->setChecked(true);

    RoundTrip();
    const auto plateOptions = [] {
        frmNewOptions::Instance().txtAutoFitColumns->setText(QStringLiteral("1"));
        SetSensor(2);
    };
    PlateRun(
        "plate, time blocks, fitting, counts of 10 readings", QStringLiteral("LegalNoInjection"),
        plateOptions, [](int position) { return Counts(position, 10); }, 1);
    PlateRun(
        "plate, time blocks, fitting, counts of 80 readings", QStringLiteral("LegalNoInjection"),
        plateOptions, [](int position) { return Counts(position, 80); }, 1);
    PlateRun(
        "plate, time blocks, fitting, currents", QStringLiteral("LegalNoInjection"),
        [] {
            frmNewOptions::Instance().txtAutoFitColumns->setText(QStringLiteral("1"));
            SetSensor(1);
        },
        [](int position) { return Current(position); }, 1);
    PlateRun(
        "plate, time blocks, no fitting, currents", QStringLiteral("LegalNoInjection"),
        [] { SetSensor(1); }, [](int position) { return Current(position); }, 1);
    frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[1]->setChecked(true);
    PlateRun(
        "plate, no fitting, currents, access enabled", QStringLiteral("LegalNoInjection"),
        [] { SetSensor(1); }, [](int position) { return Current(position); }, 1);
    frmAdvancedUserOptions::Instance().optUserAccessToExcelDuringRun[0]->setChecked(true);
    PlateRun(
        "plate, gaps of one well, currents", QStringLiteral("LegalNoInjection"),
        [] { SetSensor(1); }, [](int position) { return Current(position); }, 2);
    PlateRun(
        "horizontal, auto-hide, every other well, counts 10", QStringLiteral("HWells"),
        [] {
            frmNewOptions::Instance().txtAutoHideUnusedColumns->setText(QStringLiteral("1"));
            SetSensor(2);
        },
        [](int position) { return Counts(position, 10); }, 2);
    // The end-of-plate pass over a block of unsampled wells, and an auto-hide
    // of the plate's columns: one well, then the pass.
    PlateRun(
        "plate: A01, then the pass over 95 unsampled wells", QStringLiteral("LegalNoInjection"),
        [] { SetSensor(2); }, [](int position) { return Counts(position, 10); }, 96);
    PlateRun(
        "horizontal: A01, then the pass hiding 95 columns", QStringLiteral("HWells"),
        [] {
            frmNewOptions::Instance().txtAutoHideUnusedColumns->setText(QStringLiteral("1"));
            SetSensor(2);
        },
        [](int position) { return Counts(position, 10); }, 96);
    Kinetic(true);
    Kinetic(false);
    Kinetic(true, 1000);
    std::printf("boxes shown: %d\n", answers.boxes);

    frmNewOptions::Unload();
    frmAdvancedUserOptions::Unload();
    frmLumiTerm::Unload();
    if (!workbook.IsNothing() && workbook.IsOpen())
        workbook.Close(false);
    workbook = excel::Workbook();
    modLog::EndSession();
    modXlate::Close();
    modExcel::ExcelApp = nullptr;
    office->Quit();
    office.reset();
    return 0;
}
