// Protocols run on the simulator on a pseudo-terminal, with the protocol
// workbook in a real office: the header block, the run's data areas and
// pointers, the run loop's reports, its endings, Cancel and its bounds. The
// well writer's calls are recorded (what the run loop had collected at each).
#include "RunFixture.h"
#include "run/RecipeText.h"
#include "simulator/RunFault.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {

using runtest::SentFrame;
using runtest::Text;
using sim::Breakpoint;
using sim::RunFault;
using testsupport::ScriptedDialogs;

// What the run loop had collected when it handed a well to the writer.
struct WriterCall {
    QString well;
    bool endOfPlate = false;
    std::array<std::array<frmLumiTerm::WellReportFields, 3>, 4> reports;
    std::vector<frmLumiTerm::WellReportFields> kinetic;
    int lastWrittenWellIndex = -1;
    float darkCurrent = 0.0F;
};

class RunTest : public runtest::RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        frmLumiTerm::SetWellWriter([this](frmLumiTerm& w) {
            calls.push_back({w.LastWell, w.EndOfPlatePass, w.WellReports, w.KineticReports,
                             w.LastWrittenWellIndex, w.LastDarkCurrent});
            if (onWrite)
                onWrite(w, calls.back());
        });
    }
    void TearDown() override {
        frmLumiTerm::SetWellWriter({});
        RunFixture::TearDown();
    }

    QStringList calledWells() const {
        QStringList wells;
        for (const WriterCall& call : calls)
            wells << (call.endOfPlate ? QStringLiteral("end:") : QString()) + call.well;
        return wells;
    }

    // The host's frames of a type during the run ("B7": stop and cancel).
    std::vector<std::string> hostFrames(const std::string& type) const { return payloads(type); }

    // A status report of the instrument for this host, as the line carries it.
    std::string statusFrame(char instrument, char request, char result,
                            const std::string& text) const {
        sim::InstrumentFrame frame;
        frame.address = modQlon::HostId.back().toLatin1();
        frame.type = "B6";
        frame.payload = sim::StatusReport{instrument, 'x', request, result, text}.payload();
        return frame.wire();
    }
    std::string rawFrame(const std::string& type, const std::string& payload) const {
        sim::InstrumentFrame frame;
        frame.address = modQlon::HostId.back().toLatin1();
        frame.type = type;
        frame.payload = payload;
        return frame.wire();
    }

    QString stepCounts() const {
        QFile file(modQlon::StepCountsFile.path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The host frames of a type once the simulator has read them: a frame
    // written last may still be crossing the line when the run has ended.
    std::vector<std::string> hostFramesArrived(const std::string& type) const {
        QElapsedTimer waited;
        waited.start();
        while (payloads(type).empty() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return payloads(type);
    }

    std::vector<WriterCall> calls;
    std::function<void(frmLumiTerm&, const WriterCall&)> onWrite;
};

// ---- A run from start to end -------------------------------------------------

TEST_F(RunTest, ACompleteRunHandsEveryWellOverAndMovesThePointers) {
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_FALSE(window->CancelRequested);
    EXPECT_EQ(payloads("B3").size(), 1u);
    EXPECT_TRUE(payloads("B7").empty());
    EXPECT_EQ(calledWells(), QStringList({QStringLiteral("A01"), QStringLiteral("A02"),
                                          QStringLiteral("C12"), QStringLiteral("end:C12")}))
        << calledWells().join(u' ').toStdString();
    // Each well's readings as the instrument reported them, phase by phase.
    for (std::size_t i = 0; i < 3; ++i) {
        const WriterCall& call = calls[i];
        SCOPED_TRACE(call.well.toStdString());
        const auto expected = reported(call.well);
        ASSERT_FALSE(expected.empty());
        for (int phase = 1; phase <= 3; ++phase)
            for (int slot = 1; slot <= 2; ++slot) {
                const auto found = expected.find({phase, slot});
                const QString readings = found == expected.end() ? QString() : found->second;
                EXPECT_EQ(call.reports[phase][slot].Readings, readings) << phase << "/" << slot;
                EXPECT_EQ(call.reports[phase][slot].TimeStamp.count(u';'), readings.count(u';'));
            }
        // Milliseconds since the start shown in seconds.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^(\\d+\\.\\d{3};)+$"))
                        .match(call.reports[1][2].TimeStamp)
                        .hasMatch())
            << call.reports[1][2].TimeStamp.toStdString();
    }
    const QString status = statusSeen();
    EXPECT_TRUE(status.contains(Text("sPlateCompletedRunNumber") + QStringLiteral(" 1 ") +
                                Text("sCompletedSuccessfully")))
        << status.toStdString();
    EXPECT_EQ(window->prgRunProgress->value(), window->prgRunProgress->maximum());

    // Every pointer nine rows lower (8 plate rows and 1 blank), in its label
    // and in its workbook name.
    frmNewOptions& editor = frmNewOptions::Instance();
    const std::pair<QLabel*, const char*> moved[] = {
        {editor.lblNextPreInjectionData1, "Data!$D$13"},
        {editor.lblNextPreInjectionTime1, "Data!$X$13"},
        {editor.lblNextPreInjectionData2, "Data!$AR$13"},
        {editor.lblNextPreInjectionTime2, "Data!$BL$13"},
        {editor.lblNextPostInjection1Data1, "Post1!$D$13"},
        {editor.lblNextPostInjection1Time1, "Post1!$X$13"},
        {editor.lblNextPostInjection1Data2, "Post1!$AR$13"},
        {editor.lblNextPostInjection1Time2, "Post1!$BL$13"},
    };
    for (const auto& [label, address] : moved) {
        EXPECT_EQ(label->text(), QLatin1String(address)) << label->objectName().toStdString();
        EXPECT_EQ(editor.LocalAddressOf(label->objectName().mid(3)), QLatin1String(address));
    }
    EXPECT_TRUE(editor.lblNextPostInjection2Data1->text().isEmpty());

    // The run's date and time beside its first block, its header copied for
    // the next run; the first run shows no run number.
    EXPECT_EQ(cell(QStringLiteral("Data!B4")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(cell(QStringLiteral("Post1!B4")).typeId(), QMetaType::QDateTime);
    EXPECT_FALSE(cell(QStringLiteral("Data!A6")).toString() == Text("sRun"));
    // Counts only: the presence check's reading at A00 is no dark reading.
    EXPECT_TRUE(darkCurrents().isEmpty()) << darkCurrents().toStdString();
}

TEST_F(RunTest, ADispenseOnlyRunWritesEachWellAtItsCheckpointOnly) {
    setValue("PreInjectionMeasurement1DwellTime", 0);
    setValue("PostInjection1Measurement1DwellTime", 0);
    selectOnly({0, 5});
    run();
    ASSERT_TRUE(window->DispenseOnly);
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(calledWells(), QStringList({QStringLiteral("A01"), QStringLiteral("A06"),
                                          QStringLiteral("end:A06")}))
        << calledWells().join(u' ').toStdString();
    // Its blocks after injection 1 are prepared and moved like any other:
    // the next run's block (with the row letters left of it) and the run's
    // header beside it.
    frmNewOptions& e = frmNewOptions::Instance();
    EXPECT_EQ(e.lblNextPostInjection1Data1->text(), QStringLiteral("Post1!$D$13"));
    EXPECT_EQ(e.lblNextPostInjection1Time1->text(), QStringLiteral("Post1!$X$13"));
    EXPECT_EQ(cellText(QStringLiteral("Post1!C13")), QStringLiteral("A"));
    EXPECT_EQ(cellText(QStringLiteral("Post1!C20")), QStringLiteral("H"));
    EXPECT_EQ(cell(QStringLiteral("Post1!B4")).typeId(), QMetaType::QDateTime);
}

// ---- Header block --------------------------------------------------------------

TEST_F(RunTest, TheHeaderBlockByKindAndOrientation) {
    window->txtTest->setText(QStringLiteral("Assay 12"));
    window->txtOperator->setText(QStringLiteral("Kim"));
    const struct {
        const char* name;
        // Shape values: P0, V1, P1, V2, P2.
        int p0, v1, p1, v2, p2;
        const char* orientation;
        const char* separator;
        // Cells and the caption or value expected there; "@lblX" is the
        // editor's caption of that label, "@fraX" its frame's title.
        std::vector<std::pair<const char*, const char*>> cells;
    } cases[] = {
        {"kind 1 D",
         1000,
         0,
         0,
         0,
         0,
         "D",
         ",",
         {{"Data!S4", "@window:lblTest"},
          {"Data!T4", "Assay 12"},
          {"Data!T5", "Kim"},
          {"Data!S8", "@lblIncubationDelay"},
          {"Data!S10", "@lblDelayBetweenRuns"},
          {"Data!S11", ""},
          {"Data!A6", "@lblPreInjectionMeasurement1Delay"},
          {"Data!A7", "@lblPreInjectionMeasurement1DwellTime"},
          {"Data!B7", "@txtShowPreInjectionMeasurement1DwellTime"},
          {"Data!A8", "@fraSensorsMakingPreInjectionMeasurement"},
          {"Data!A9", "@lblVolumeOfReagent1Injection"},
          {"Data!B9", "0"}}},
        {"kind 7 D, list separator ,",
         1000,
         100,
         0,
         50,
         0,
         "D",
         ",",
         {{"Data!A9", "@lblPreInjection1Delay"},
          {"Data!B9", "@join:txtShowPreInjection1Delay,txtShowPreInjection2Delay"},
          {"Data!B10", "@join:txtShowVolumeOfReagent1Injection,txtShowVolumeOfReagent2Injection"},
          {"Data!A12", "@lblPostInjection1Measurement1DwellTime"},
          {"Data!B12", "0,0"}}},
        {"kind 7 D, list separator ;",
         1000,
         100,
         0,
         50,
         0,
         "D",
         ";",
         {{"Data!B10", "@join:txtShowVolumeOfReagent1Injection,txtShowVolumeOfReagent2Injection"},
          {"Data!B12", "0;0"}}},
        {"kind 13 D",
         1000,
         100,
         1000,
         50,
         1000,
         "D",
         ",",
         {{"Data!A6", "@lblPreInjectionMeasurement1Delay"},
          {"Post1!A6", "@lblPreInjection1Delay"},
          {"Post1!A9", "@lblPostInjection1Measurement1Delay"},
          {"Post1!A11", "@fraSensorsMakingPostInjection1Measurement"},
          {"Post2!A6", "@lblPreInjection2Delay"},
          {"Post2!B7", "@txtShowVolumeOfReagent2Injection"},
          {"Post2!A9", "@lblPostInjection2Measurement1Delay"},
          {"Post2!A11", "@fraSensorsMakingPostInjection2Measurement"}}},
        {"kind 2 H",
         0,
         100,
         0,
         0,
         0,
         "H",
         ",",
         // Without a measured phase the first data cell is the first pointer,
         // Data!D4: the header row from column 97 on.
         {{"Data!CY3", "@sRun"},
          {"Data!CZ3", "@window:lblTest"},
          {"Data!CZ4", "Assay 12"},
          {"Data!DG3", "@fraChoiceOfSingleInjector"},
          {"Data!DH3", "@lblPreInjectionMeasurement1DwellTime"},
          {"Data!DH4", "0"},
          {"Data!DI3", "@lblPreInjection1Delay"},
          {"Data!DL3", "@lblPostInjection1Measurement1DwellTime"},
          {"Data!DL4", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(QStringLiteral("LegalTwoInjections"));
        frmNewOptions& e = frmNewOptions::Instance();
        setValue("PreInjectionMeasurement1DwellTime", c.p0);
        setValue("VolumeOfReagent1Injection", c.v1);
        setValue("PostInjection1Measurement1DwellTime", c.p1);
        setValue("VolumeOfReagent2Injection", c.v2);
        setValue("PostInjection2Measurement1DwellTime", c.p2);
        e.txtDataStorageOrientation->setText(QLatin1String(c.orientation));
        window->ExcelListSeparator = QLatin1String(c.separator);
        window->txtTest->setText(QStringLiteral("Assay 12"));
        selectOnly({0});
        run();
        for (const auto& [address, expected] : c.cells) {
            QString want = QString::fromUtf8(expected);
            if (want.startsWith(QLatin1String("@window:"))) {
                want = want.mid(8) == QLatin1String("lblTest") ? window->lblTest->text() : want;
            } else if (want.startsWith(QLatin1String("@join:"))) {
                const QStringList names = want.mid(6).split(u',');
                QStringList texts;
                for (const QString& name : names)
                    texts << e.findChild<QLineEdit*>(name)->text();
                want = texts.join(QLatin1String(c.separator));
            } else if (want == QLatin1String("@sRun")) {
                want = Text("sRun");
            } else if (want.startsWith(QLatin1String("@lbl"))) {
                want = e.findChild<QLabel*>(want.mid(1))->text();
            } else if (want.startsWith(QLatin1String("@fra"))) {
                want = e.findChild<QGroupBox*>(want.mid(1))->title();
            } else if (want.startsWith(QLatin1String("@txt"))) {
                want = e.findChild<QLineEdit*>(want.mid(1))->text();
            }
            // A value that reads as a number is one in the cell, as typed.
            const QVariant value = cell(QLatin1String(address));
            bool number = false;
            const double wanted = want.toDouble(&number);
            if (number)
                EXPECT_DOUBLE_EQ(value.toDouble(), wanted) << address;
            else
                EXPECT_EQ(value.toString(), want) << address;
        }
        workbook.Close(false);
        workbook = {};
        frmNewOptions::Unload();
    }
}

// ---- Data areas ------------------------------------------------------------------

TEST_F(RunTest, TwoPlateRunsWithTwoBlankRowsBetweenThem) {
    open(QStringLiteral("LegalNoInjection"));
    frmNewOptions& e = frmNewOptions::Instance();
    e.updNumberOfRuns->SetValue(2);
    e.txtBlankRowsBetweenRuns->setText(QStringLiteral("2"));
    // Formats of the caption columns and of the run options' columns.
    excel::Application& office = testsupport::Office();
    office.Range(QStringLiteral("Data!A7")).Interior().SetColor(65535);
    office.Range(QStringLiteral("Data!S11")).Interior().SetColor(255);
    selectOnly({0});
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(payloads("B3").size(), 2u);
    EXPECT_EQ(office.Range(QStringLiteral("Data!A17")).Interior().Color(), 65535);
    EXPECT_EQ(office.Range(QStringLiteral("Data!A27")).Interior().Color(), 65535);
    EXPECT_EQ(office.Range(QStringLiteral("Data!S21")).Interior().Color(), 255);
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$D$24"));
    EXPECT_EQ(e.LocalAddressOf(QStringLiteral("NextPreInjectionTime2")),
              QStringLiteral("Data!$BL$24"));
    // Run 2's header: its time, "Run" and its number below the copied header.
    EXPECT_EQ(cell(QStringLiteral("Data!B14")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(cellText(QStringLiteral("Data!A16")), Text("sRun"));
    EXPECT_EQ(cell(QStringLiteral("Data!B16")).toInt(), 2);
    EXPECT_NE(cellText(QStringLiteral("Data!A6")), Text("sRun"));
    // The header of each block of run 2 came with the template copy.
    EXPECT_EQ(cell(QStringLiteral("Data!V14")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(cellText(QStringLiteral("Data!U16")), Text("sRun"));
    EXPECT_EQ(cell(QStringLiteral("Data!V16")).toInt(), 2);
}

TEST_F(RunTest, AnHRunCopiesItsRowAndMovesThePointersOneRow) {
    open(QStringLiteral("HWells"));
    frmNewOptions& e = frmNewOptions::Instance();
    e.txtBlankRowsBetweenRuns->setText(QStringLiteral("0"));
    window->txtTest->setText(QStringLiteral("Assay 12"));
    selectOnly({0});
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$D$5"));
    EXPECT_EQ(e.lblNextPreInjectionTime1->text(), QStringLiteral("Times!$D$5"));
    EXPECT_EQ(e.LocalAddressOf(QStringLiteral("NextPreInjectionData1")),
              QStringLiteral("Data!$D$5"));
    EXPECT_EQ(e.LocalAddressOf(QStringLiteral("NextPreInjectionTime1")),
              QStringLiteral("Times!$D$5"));
    EXPECT_TRUE(e.lblNextPreInjectionData2->text().isEmpty());
    EXPECT_TRUE(e.lblNextPreInjectionTime2->text().isEmpty());
    // Run time and number at columns 97 and 99 of the first data cell.
    EXPECT_EQ(cell(QStringLiteral("Data!CW4")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(cell(QStringLiteral("Data!CY4")).toInt(), 1);
    // The run's row was copied to the next row before the run.
    EXPECT_EQ(cellText(QStringLiteral("Data!CZ4")), QStringLiteral("Assay 12"));
    EXPECT_EQ(cellText(QStringLiteral("Data!CZ5")), QStringLiteral("Assay 12"));
}

TEST_F(RunTest, AKineticRunParksItsRowAndMovesNoStaleAddress) {
    setValue("VolumeOfReagent1Injection", 0);
    setValue("SensorsMakingPreInjectionMeasurement", 7);
    setValue("PreInjectionRateOfMeasurements", 3);
    frmNewOptions& e = frmNewOptions::Instance();
    e.updPreInjectionMeasurement1DwellTime->SetValue(3000);
    testsupport::Office().Range(QStringLiteral("Data!C4")).SetValue(QStringLiteral("row mark"));
    // Left from an earlier protocol: never a pointer of this one.
    window->NextKineticDataAddress = QStringLiteral("[Old.xls]Data!$Z$40");
    window->NextKineticTimeAddress = QStringLiteral("[Old.xls]Data!$Z$80");
    selectOnly({0, 1});
    run();
    ASSERT_TRUE(window->KineticMode);
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(cellText(QStringLiteral("Data!C65534")), QStringLiteral("row mark"));
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$D$4"));
    EXPECT_EQ(e.lblNextPreInjectionTime1->text(), QStringLiteral("Data!$X$4"));
    // The kinetic header: date and time, then the options.
    EXPECT_EQ(cellText(QStringLiteral("Data!DB4")), QStringLiteral("Date and Time:"));
    EXPECT_EQ(cell(QStringLiteral("Data!DC4")).typeId(), QMetaType::QDateTime);
    EXPECT_EQ(cellText(QStringLiteral("Data!CY4")),
              e.fraSensorsMakingPreInjectionMeasurement->title());
    EXPECT_EQ(cellText(QStringLiteral("Data!CY8")), e.fraPreInjectionRateOfMeasurements->title());
    // Each well's points, in order, with the end marked.
    ASSERT_EQ(calledWells(), QStringList({QStringLiteral("A01"), QStringLiteral("A02"),
                                          QStringLiteral("end:A02")}));
    const std::int32_t points = window->KineticPointCount;
    ASSERT_GT(points, 1);
    EXPECT_FALSE(calls[0].kinetic[static_cast<std::size_t>(points)].Readings.isEmpty());
    EXPECT_TRUE(calls[0].kinetic[static_cast<std::size_t>(points) + 1].TimeStamp.isEmpty());

    // A kinetic address the column writer left moves the pointers; an empty
    // time pointer stays empty.
    e.lblNextPreInjectionTime1->setText(QString());
    window->NextKineticDataAddress = QStringLiteral("[LegalOneInjection.xls]Data!$F$4");
    window->NextKineticTimeAddress = QStringLiteral("[LegalOneInjection.xls]Data!$Z$4");
    window->MoveDataStoragePointers();
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$F$4"));
    EXPECT_EQ(e.LocalAddressOf(QStringLiteral("NextPreInjectionData1")),
              QStringLiteral("Data!$F$4"));
    EXPECT_TRUE(e.lblNextPreInjectionTime1->text().isEmpty());
}

// ---- Run flow and Cancel ----------------------------------------------------------

TEST_F(RunTest, TheIncubationDelayIsWaitedOutAndCancelledBeforeAnyStart) {
    frmNewOptions& e = frmNewOptions::Instance();
    e.updIncubationDelay->SetValue(400);
    {
        // Once the wait shows, the clock moves on past the incubation delay
        // at one step: what comes before and after it keeps its pace.
        QTimer later;
        QObject::connect(&later, &QTimer::timeout, window, [&] {
            if (!statusSeen().contains(Text("sWaitingThroughIncubationDelay")))
                return;
            later.stop();
            basic::Clock::SetNow(basic::Clock::Now().addSecs(400));
        });
        later.start(1);
        run();
    }
    EXPECT_TRUE(statusSeen().contains(Text("sWaitingThroughIncubationDelay") + u' ' +
                                      e.txtShowIncubationDelay->text() + u' ' + Text("sSeconds")))
        << statusSeen().toStdString();
    EXPECT_EQ(payloads("B3").size(), 1u);
    EXPECT_GE(window->ProtocolStartTime.msecsTo(window->RunStartTime), 400000);

    simulator.clearLogs();
    shown.clear();
    window->CancelRequested = true;
    run();
    EXPECT_TRUE(statusSeen().contains(Text("sPlateCancelledBeforeRun")));
    EXPECT_TRUE(payloads("B3").empty());
    EXPECT_FALSE(payloads("B1").empty());

    simulator.clearLogs();
    shown.clear();
    window->CancelRequested = false;
    e.updIncubationDelay->SetValue(0);
    run();
    EXPECT_FALSE(statusSeen().contains(Text("sWaitingThroughIncubationDelay")));
    EXPECT_EQ(payloads("B3").size(), 1u);
}

TEST_F(RunTest, CancelInTheFirstOfTwoRunsCancelsTheRecipeAtTheNextCancelPoint) {
    frmNewOptions::Instance().updNumberOfRuns->SetValue(2);
    // The run holds at the third well's cancel point until the host acts.
    simulator.addBreakpoint(Breakpoint::AtCheckpoint('q', 3));
    onWrite = [](frmLumiTerm& w, const WriterCall& call) {
        if (call.well == QLatin1String("A01"))
            w.CancelRequested = true;
    };
    run();
    EXPECT_EQ(payloads("B3").size(), 1u);
    const auto stops = payloads("B7");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], "@");
    EXPECT_TRUE(
        statusSeen().contains(Text("sRuns") + QStringLiteral(" 1 ") + Text("sLaterRunsCancelled")))
        << statusSeen().toStdString();
    // The end steps of run 1: the well being collected, the pointers.
    EXPECT_EQ(calledWells().mid(0, 2), QStringList({QStringLiteral("A01"), QStringLiteral("A02")}))
        << calledWells().join(u' ').toStdString();
    EXPECT_EQ(frmNewOptions::Instance().lblNextPreInjectionData1->text(),
              QStringLiteral("Data!$D$13"));
}

TEST_F(RunTest, CancelBetweenRunsStartsNoFurtherRun) {
    frmNewOptions& e = frmNewOptions::Instance();
    e.updNumberOfRuns->SetValue(3);
    // The longest delay: far longer than the end steps of the run take on
    // the quickened clock, however busy the machine.
    e.updDelayBetweenRuns->SetValue(999);
    basic::Clock::SetSpeed(20.0);
    onWrite = [](frmLumiTerm& w, const WriterCall& call) {
        if (call.well == QLatin1String("C12"))
            w.CancelRequested = true;
    };
    run();
    EXPECT_EQ(payloads("B3").size(), 1u);
    EXPECT_TRUE(payloads("B7").empty());
    EXPECT_TRUE(
        statusSeen().contains(Text("sRuns") + QStringLiteral(" 2 ") + Text("sLaterRunsCancelled")))
        << statusSeen().toStdString();
}

TEST_F(RunTest, ARefusedStartAbandonsTheProtocol) {
    simulator.addFault(sim::Fault::RequestStatus('7').on("B3"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sStartAbandoned"));
    window->JustOneProtocol();
    EXPECT_TRUE(window->CancelRequested);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly | ui::vbExclamation);
    EXPECT_EQ(frmNewOptions::Instance().lblNextPreInjectionData1->text(),
              QStringLiteral("Data!$D$4"));
    // A refusal with a status: nothing runs, nothing to stop.
    EXPECT_TRUE(payloads("B7").empty());
}

TEST_F(RunTest, AStartAcknowledgedTooLateIsStoppedAndNothingIsWritten) {
    // The acknowledgement is held back while the instrument runs the plate
    // and comes only after the link's bound, just before the answer to the
    // stop that follows: while the program waits for the stopped run's end.
    simulator.addFault(sim::Fault::Silence().on("B3").onReply(0).once());
    simulator.addFault(
        sim::Fault::FrameBefore(StartAcknowledgement()).on("B7").matching("p").once());
    // The run holds at its first checkpoint: no "running" report of it
    // stands in for the acknowledgement. The link's bound passes while it
    // holds.
    simulator.addBreakpoint(Breakpoint::AtCheckpoint('p', 1));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, {}, Text("sStartAbandoned"));
    window->JustOneProtocol();
    EXPECT_TRUE(window->CancelRequested);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].style, ui::vbOKOnly | ui::vbExclamation);
    // "Stop the run!" follows the start; the instrument runs no more.
    QStringList sentTypes;
    for (const sim::ReceivedFrame& frame : simulator.received())
        if (frame.frame.type == "B3" || frame.frame.type == "B7")
            sentTypes << QString::fromStdString(frame.frame.type + frame.frame.payload);
    EXPECT_EQ(sentTypes, QStringList({QStringLiteral("B3x"), QStringLiteral("B7p")}));
    EXPECT_FALSE(simulator.runInProgress(sim::Clock::now()));
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("in frmLumiTerm:JustOneProtocol, run # 1 stopped: Cannot start the run.")))
        << LogText().toStdString();
    // Nothing of the run is written, no pointer moves.
    EXPECT_TRUE(calls.empty()) << calledWells().join(u' ').toStdString();
    EXPECT_EQ(frmNewOptions::Instance().lblNextPreInjectionData1->text(),
              QStringLiteral("Data!$D$4"));
}

// ---- Reports ---------------------------------------------------------------------

TEST_F(RunTest, StatusReportsByRequestAndInstrumentStatus) {
    const struct {
        const char* name;
        char instrument, request;
        bool ends;     // the run ends at it, without the end-of-plate pass
        bool abnormal; // RunEndedAbnormally
        const char* statusLine;
        const char* log;
    } cases[] = {
        {"0/0", '0', '0', false, false, "@collection", nullptr},
        {"0/4", '4', '0', false, false, "@collection", nullptr},
        {"1/4", '4', '1', false, false, "@collection", nullptr},
        {"0/5", '5', '0', false, false, nullptr, nullptr},
        {"1/5", '5', '1', false, false, nullptr, nullptr},
        {"1/2", '2', '1', false, false, nullptr, nullptr},
        {"9/3", '3', '9', true, true, "@failed", "in frmLumiTerm:cmdStart, run # 1 failed; Jam"},
        {"7/3", '3', '7', true, true, "@cancelled",
         "in frmLumiTerm:cmdStart, run # 1 cancelled; Jam"},
        {"0/3", '3', '0', true, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        simulator.clearLogs();
        simulator.clearBreakpoints();
        shown.clear();
        window->CancelRequested = false;
        frmNewOptions::Instance().lblNextPreInjectionData1->setText(QStringLiteral("Data!$D$4"));
        // Held after A02's first report: the report arrives while A02 is
        // being collected.
        simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'A', 2}));
        const std::string frame = statusFrame(c.instrument, c.request, 'X', "Jam");
        onWrite = [&](frmLumiTerm&, const WriterCall& call) {
            if (call.well == QLatin1String("A01")) {
                simulator.inject(frame);
                if (!c.ends)
                    simulator.release();
            }
        };
        run();
        // What the run sends from here on is for no one.
        const std::size_t sentBeforeItsEnd =
            simulator.runs().empty() ? 0 : simulator.runs().back().frames.size();
        EXPECT_EQ(window->RunEndedAbnormally, c.abnormal);
        const QString status = statusSeen();
        const std::string expectedLine = c.statusLine ? c.statusLine : "";
        if (expectedLine == "@collection") {
            EXPECT_TRUE(status.contains(Text("sDataCollectionForRun") + QStringLiteral(" 1 ") +
                                        Text("sCollectionIsComplete")))
                << status.toStdString();
        } else if (expectedLine == "@failed") {
            EXPECT_TRUE(
                status.contains(Text("sRunNumber") + QStringLiteral("  1 ") + Text("sFailed")))
                << status.toStdString();
        } else if (expectedLine == "@cancelled") {
            EXPECT_TRUE(
                status.contains(Text("sRunNumber") + QStringLiteral("  1 ") + Text("sCancelled")))
                << status.toStdString();
        }
        if (c.log) {
            EXPECT_TRUE(LogText().contains(QLatin1String(c.log))) << LogText().toStdString();
        }
        if (c.ends) {
            // A02 was being collected: handed over at the end; the complete
            // run asks for the end-of-plate pass.
            QStringList expected = {QStringLiteral("A01"), QStringLiteral("A02")};
            if (!c.abnormal)
                expected << QStringLiteral("end:A02");
            EXPECT_EQ(calledWells(), expected) << calledWells().join(u' ').toStdString();
            simulator.release();
        } else {
            EXPECT_EQ(calledWells().size(), 4) << calledWells().join(u' ').toStdString();
        }
        EXPECT_NE(frmNewOptions::Instance().lblNextPreInjectionData1->text(),
                  QStringLiteral("Data!$D$4"));
        // Whatever is left of the held run ends before the next case: its
        // last report (the stop's, or the end of a released run that went
        // on) reaches the port and goes with everything before it, however
        // late the line carries it.
        simulator.endRun(sim::Simulator::RunEnd::Stopped);
        const QDeadlineTimer bound(20000);
        while (!bound.hasExpired()) {
            if (!simulator.runInProgress(sim::Clock::now()) && !simulator.nextDue()) {
                const std::vector<sim::RunRecord> runs = simulator.runs();
                if (runs.empty() || runs.back().frames.size() <= sentBeforeItsEnd)
                    break;
                modQlon::ReadPortIntoBuffer();
                if (modQlon::ReceiveBuffer.contains(
                        QString::fromStdString(runs.back().frames.back()).trimmed()))
                    break;
            }
            QThread::msleep(5);
        }
        modQlon::FlushInput();
    }
}

TEST_F(RunTest, NoMicroplate) {
    const struct {
        const char* name;
        bool injection;
    } cases[] = {{"without injection", false}, {"with injection", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        simulator.clearLogs();
        shown.clear();
        window->RunEndedAbnormally = false;
        setValue("VolumeOfReagent1Injection", c.injection ? 100 : 0);
        simulator.updatePlate([](sim::Plate& plate) { plate.setPresent(false); });
        simulator.update([](sim::Instrument& instrument) { instrument.platePresent = false; });
        // The run holds at the presence check until the host has asked for
        // the status (and, with injection, stops it).
        simulator.clearBreakpoints();
        simulator.addBreakpoint(Breakpoint::AtCheckpoint('p', 1));
        QTimer release;
        QObject::connect(&release, &QTimer::timeout, [this] {
            if (simulator.held() && !payloads("B5").empty())
                simulator.release();
        });
        release.start(20);
        run();
        release.stop();
        const QString status = statusSeen();
        if (c.injection) {
            EXPECT_TRUE(status.contains(Text("sNoStartInjectionProtocolWithoutMicroplate")))
                << status.toStdString();
            EXPECT_TRUE(window->RunEndedAbnormally);
            const auto stops = payloads("B7");
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_EQ(stops[0], "p");
        } else {
            EXPECT_TRUE(status.contains(Text("sNonInjectionProtocolRunningWithoutMicroplate")))
                << status.toStdString();
            EXPECT_FALSE(window->RunEndedAbnormally);
            EXPECT_TRUE(payloads("B7").empty());
        }
        simulator.updatePlate([](sim::Plate& plate) { plate.setPresent(true); });
        simulator.update([](sim::Instrument& instrument) { instrument.platePresent = true; });
    }
}

TEST_F(RunTest, DarkReadingsAndStepCountsGoToTheirFiles) {
    setValue("SensorsMakingPreInjectionMeasurement", 1);
    setValue("SensorsMakingPostInjection1Measurement", 1);
    simulator.update([](sim::Instrument& instrument) { instrument.stepCountJitter = 0; });
    run();
    ASSERT_TRUE(window->DarkReadNeeded);
    // One line: the run's start, a tab, then row letter and value pairs of
    // the dark recipe's readings only (the presence check's A00 is none).
    const QString dark = darkCurrents();
    const QStringList lines = dark.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << dark.toStdString();
    const QStringList fields = lines[0].split(u'\t');
    EXPECT_EQ(fields[0], basic::GeneralDate(window->RunStartTime));
    QStringList rows;
    for (int i = 1; i + 1 < fields.size(); i += 2)
        rows << fields[i];
    // Rows A and C hold selected wells; H ends the plate.
    EXPECT_EQ(rows, QStringList({QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("H")}))
        << lines[0].toStdString();
    const auto darkReports = sent("B4");
    for (const SentFrame& frame : darkReports) {
        const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
        if (r.recipe == RecipeText::Name::DarkCurrent && r.row == u'A') {
            EXPECT_EQ(fields[2],
                      basic::FormatSingle(static_cast<float>(basic::Val(r.firstMeasurement()))));
        }
    }
    // Two tray tag-ups (rows A and C) and the head's: one pending line
    // counting 3.
    EXPECT_TRUE(modQlon::PendingStepCounts.endsWith(QStringLiteral("\t3")))
        << modQlon::PendingStepCounts.toStdString();
    EXPECT_TRUE(
        modQlon::PendingStepCounts.startsWith(basic::GeneralDate(window->RunStartTime) + u'\t'));
    EXPECT_EQ(payloads("BG").size(), 3u);
}

TEST_F(RunTest, ADarkReadingSinglePrecisionCannotHoldKeepsTheRunsLastDarkValue) {
    setValue("SensorsMakingPreInjectionMeasurement", 1);
    setValue("SensorsMakingPostInjection1Measurement", 1);
    selectOnly({0, 12 + 1, 12 + 4});
    for (const char* reading : {"1E999", "1E300"}) {
        SCOPED_TRACE(reading);
        calls.clear();
        simulator.clearLogs();
        simulator.clearFaults();
        simulator.addRunFault(*RunFault::Parse(std::string("field readings=") + reading +
                                               " on B4 at B00 recipe " +
                                               RecipeText::Name::DarkCurrent.toStdString()));
        ScriptedDialogs dialogs;
        window->JustOneProtocol();
        EXPECT_TRUE(dialogs.boxes().empty());
        EXPECT_FALSE(window->RunEndedAbnormally);
        ASSERT_EQ(calledWells(), QStringList({QStringLiteral("A01"), QStringLiteral("B02"),
                                              QStringLiteral("B05"), QStringLiteral("end:B05")}))
            << calledWells().join(u' ').toStdString();
        // Row A's dark reading, as it came.
        float rowA = -1.0F;
        for (const SentFrame& frame : sent("B4")) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            if (r.recipe == RecipeText::Name::DarkCurrent && r.row == u'A')
                rowA = static_cast<float>(basic::Val(r.firstMeasurement()));
        }
        ASSERT_GE(rowA, 0.0F);
        EXPECT_EQ(calls[0].darkCurrent, rowA);
        EXPECT_EQ(calls[1].darkCurrent, rowA);
        EXPECT_EQ(calls[2].darkCurrent, rowA);
        // This run's dark line holds the reading's text in row B's place.
        const QStringList lines =
            darkCurrents().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        const QStringList fields = lines.back().split(u'\t');
        ASSERT_GE(fields.size(), 6) << lines.back().toStdString();
        EXPECT_EQ(fields[1], QStringLiteral("A"));
        EXPECT_EQ(fields[2], basic::FormatSingle(rowA));
        EXPECT_EQ(fields[3], QStringLiteral("B"));
        EXPECT_EQ(fields[4], QLatin1String(reading));
        EXPECT_TRUE(LogText().contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, the dark "
                                                      "reading of row B in run # 1 cannot be "
                                                      "used: ") +
                                       QLatin1String(reading)))
            << LogText().toStdString();
    }
}

TEST_F(RunTest, StepCountsDifferingPrintThePendingLine) {
    simulator.update([](sim::Instrument& instrument) { instrument.stepCountJitter = 0; });
    modQlon::PendingStepCounts = QStringLiteral("12/1/2026 9:00:00 AM\t1\t2\t5");
    run();
    EXPECT_TRUE(stepCounts().contains(QStringLiteral("12/1/2026 9:00:00 AM\t1\t2\t5\r\n")))
        << stepCounts().toStdString();
    EXPECT_TRUE(modQlon::PendingStepCounts.endsWith(QStringLiteral("\t3")));
}

TEST_F(RunTest, ReportsThatCannotBePlacedAreLoggedAndTheRunGoesOn) {
    const struct {
        const char* rule;
        bool keepsTime;
    } cases[] = {
        {"field stamp=12G45678 on B4 at A02 #1", true},
        {"field row=J on B4 at A02 #2", false},
        {"field column=1x on B4 at A02 #2", false},
        {"field tag=Q on B4 at A02 #2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        calls.clear();
        simulator.clearLogs();
        simulator.clearFaults();
        shown.clear();
        std::string error;
        const auto fault = RunFault::Parse(c.rule, &error);
        ASSERT_TRUE(fault) << error;
        simulator.addRunFault(*fault);
        run();
        EXPECT_FALSE(window->RunEndedAbnormally);
        EXPECT_TRUE(payloads("B7").empty());
        ASSERT_EQ(calledWells().size(), 4) << calledWells().join(u' ').toStdString();
        const QString log = LogText();
        if (c.keepsTime) {
            // The reading stays, with an empty time.
            EXPECT_FALSE(log.contains(QStringLiteral("report that cannot be placed")));
            EXPECT_TRUE(calls[1].reports[1][2].TimeStamp.startsWith(u';'))
                << calls[1].reports[1][2].TimeStamp.toStdString();
            EXPECT_EQ(calls[1].reports[1][2].Readings, reported(QStringLiteral("A02")).at({1, 2}));
        } else {
            EXPECT_TRUE(log.contains(
                QStringLiteral("in frmLumiTerm:JustOneProtocol, report that cannot be placed: ")))
                << log.toStdString();
            EXPECT_TRUE(statusSeen().contains(Text("sSomeDataDiscarded")));
            // A02's reading after injection was the one discarded; its
            // reading before injection is kept.
            EXPECT_EQ(calls[1].well, QStringLiteral("A02"));
            EXPECT_TRUE(calls[1].reports[2][2].Readings.isEmpty());
            EXPECT_EQ(calls[1].reports[1][2].Readings, reported(QStringLiteral("A02")).at({1, 2}));
        }
    }
}

TEST_F(RunTest, OlderFirmwareStampsSecondsSinceTheRunStarted) {
    // Firmware 0.3.0d stamps its reports with its local time in seconds.
    modQlon::ForgetConnection();
    simulator.update([](sim::Instrument& instrument) { instrument.firmwareVersion = "030d"; });
    {
        ScriptedDialogs connecting;
        ASSERT_TRUE(window->ConnectToAlderaAndShowPumpMaintenance(false));
    }
    ASSERT_FALSE(modQlon::KineticsSupported);
    simulator.clearLogs();
    run();
    ASSERT_EQ(calledWells().size(), 4);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(-?\\d{3};)+$"))
                    .match(calls[0].reports[1][2].TimeStamp)
                    .hasMatch())
        << calls[0].reports[1][2].TimeStamp.toStdString();
}

TEST_F(RunTest, KineticWellsWithOtherReportCountsAreWrittenWithAWarning) {
    setValue("VolumeOfReagent1Injection", 0);
    setValue("SensorsMakingPreInjectionMeasurement", 7);
    setValue("PreInjectionRateOfMeasurements", 3);
    frmNewOptions::Instance().updPreInjectionMeasurement1DwellTime->SetValue(3000);
    // A02 misses a point; A03 gets one point too many.
    simulator.addRunFault(*RunFault::Parse("missing-pass on B4 at A02 #2"));
    simulator.addRunFault(*RunFault::Parse("extra-pass on B4 at A03 #1"));
    selectOnly({0, 1, 2, 3});
    run();
    ASSERT_TRUE(window->KineticMode);
    EXPECT_FALSE(window->RunEndedAbnormally);
    ASSERT_EQ(calledWells().size(), 5) << calledWells().join(u' ').toStdString();
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("In frmLumiTerm:cmdStart, the well before A03 saw "
                                            "only") +
                             basic::Str(window->KineticPointCount - 1) +
                             QStringLiteral(" #reports.  The preceding well saw") +
                             basic::Str(window->KineticPointCount) + QStringLiteral(" #reports.")))
        << log.toStdString();
    // The point beyond the protocol's count cannot be placed.
    EXPECT_TRUE(log.contains(QStringLiteral("report that cannot be placed: A03")))
        << log.toStdString();
    EXPECT_TRUE(statusSeen().contains(Text("sSomeDataDiscarded")));
    // A02's points are written all the same.
    const auto points = static_cast<std::size_t>(window->KineticPointCount);
    EXPECT_FALSE(calls[1].kinetic[points - 1].Readings.isEmpty());
    EXPECT_TRUE(calls[1].kinetic[points].TimeStamp.isEmpty());
    EXPECT_FALSE(calls[2].kinetic[points].Readings.isEmpty());
}

// ---- Faults ----------------------------------------------------------------------

TEST_F(RunTest, ASelectedWellWithoutAValueIsMarkedLoggedAndTold) {
    // The workbook's own writer.
    frmLumiTerm::SetWellWriter({});
    const char* const rules[] = {
        // Every report of A02 cut short: its frames never complete.
        "cut 20 on B4 at A02",
        // The instrument skips A02.
        "drop on B4 at A02",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        open(QStringLiteral("LegalOneInjection"));
        selectOnly({0, 1, 2 * 12 + 11});
        simulator.clearLogs();
        simulator.clearFaults();
        window->StatusLineClear();
        simulator.addRunFault(*RunFault::Parse(rule));
        run();
        EXPECT_FALSE(window->RunEndedAbnormally);
        const QString unsampled = frmNewOptions::Instance().txtUnsampledWellValue->text();
        ASSERT_FALSE(unsampled.isEmpty());
        // A01, C12 measured; A02 shown as not measured.
        EXPECT_EQ(cellText(QStringLiteral("Data!E4")), unsampled);
        EXPECT_EQ(cellText(QStringLiteral("Post1!E4")), unsampled);
        for (const char* measured : {"Data!D4", "Data!O6"}) {
            bool number = false;
            cell(QLatin1String(measured)).toString().toDouble(&number);
            EXPECT_TRUE(number) << measured << " " << cellText(QLatin1String(measured)).toStdString();
        }
        EXPECT_TRUE(LogText().contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, well A02 "
                                                      "of run # 1 is selected but the "
                                                      "luminometer reported no value for it")))
            << LogText().toStdString();
        EXPECT_FALSE(LogText().contains(QStringLiteral("well A03"))) << LogText().toStdString();
        EXPECT_EQ(statusLine().count(Text("sSomeDataDiscarded")), 1) << statusLine().toStdString();
    }
}

TEST_F(RunTest, MalformedReportsAbandonTheRunAndStopTheInstrument) {
    const struct {
        const char* rule;
        const char* log;
    } cases[] = {
        // The ";" that ends the measurements is then taken for the recipe
        // name's: the measurements have none.
        {"no-recipe-terminator on B4 at A02 #2",
         "in frmLumiTerm:cmdStart, run abandoned because we cannot find measurements terminator "
         "in the luminometer's well data report:"},
        {"field readings=;; on B4 at A02 #2",
         "in frmLumiTerm:cmdStart, run abandoned because we cannot find measurements terminator "
         "in the luminometer's well data report:"},
        {"no-measurements-terminator on B4 at A02 #2",
         "in frmLumiTerm:cmdStart, run abandoned because we cannot find measurements terminator "
         "in the luminometer's well data report:"},
        {"no-recipe-terminator on BN at A02 letter i",
         "in frmLumiTerm:Start, run abandoned because we cannot find recipe name terminator in "
         "the luminometer's completion report: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        calls.clear();
        simulator.clearLogs();
        simulator.clearFaults();
        simulator.clearBreakpoints();
        shown.clear();
        frmNewOptions::Instance().lblNextPreInjectionData1->setText(QStringLiteral("Data!$D$4"));
        std::string error;
        const auto fault = RunFault::Parse(c.rule, &error);
        ASSERT_TRUE(fault) << error;
        simulator.addRunFault(*fault);
        // The run holds at C12 until stopped: what A02 reported before and
        // after the malformed report is still taken.
        simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'C', 12}));
        run();
        EXPECT_TRUE(window->RunEndedAbnormally);
        EXPECT_TRUE(LogText().contains(QLatin1String(c.log))) << LogText().toStdString();
        EXPECT_TRUE(statusSeen().contains(Text("sRunAbandoned")));
        const auto stops = payloads("B7");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0], "p");
        // Every well the instrument reported before it stopped is handed
        // over with the readings it sent, the one being collected at the
        // end included; no end-of-plate pass.
        EXPECT_EQ(calledWells(), reportedWells()) << calledWells().join(u' ').toStdString();
        for (const WriterCall& call : calls) {
            const auto expected = reported(call.well);
            for (const auto& [key, readings] : expected)
                EXPECT_EQ(call.reports[key.first][key.second].Readings, readings)
                    << call.well.toStdString() << " " << key.first << "/" << key.second;
        }
        EXPECT_EQ(frmNewOptions::Instance().lblNextPreInjectionData1->text(),
                  QStringLiteral("Data!$D$13"));
    }
}

TEST_F(RunTest, StatusReportsWithoutReadableDigitsAreIgnored) {
    for (const char* rule : {"field request=Z on B6 #1", "field instrument= on B6 #1"}) {
        SCOPED_TRACE(rule);
        calls.clear();
        simulator.clearLogs();
        simulator.clearFaults();
        simulator.addRunFault(*RunFault::Parse(rule));
        run();
        EXPECT_FALSE(window->RunEndedAbnormally);
        EXPECT_EQ(calledWells().size(), 4);
        EXPECT_TRUE(LogText().contains(QStringLiteral(
            "in frmLumiTerm:JustOneProtocol, ignored a status report without readable status "
            "digits: ")))
            << LogText().toStdString();
    }
}

TEST_F(RunTest, ASilentInstrumentIsStoppedAfterTheBound) {
    // Silent from A02's first report on; the run holds there, and only then
    // does the clock run fast.
    simulator.addRunFault(*RunFault::Parse("silence on B4 at A02 #1"));
    simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'A', 2}));
    basic::Clock::SetSpeed(1.0);
    bool silent = false;
    const linktest::FastClockWhen fast([this, &silent] { return silent = silent || simulator.held(); });
    run();
    ASSERT_TRUE(silent) << "the run never reached its silent point";
    EXPECT_TRUE(window->RunEndedAbnormally);
    EXPECT_TRUE(statusSeen().contains(Text("sRunAbandoned")));
    // 60 s and the well's delays, dwells and injection (5.8 s here).
    EXPECT_TRUE(LogText().contains(
        QRegularExpression(QStringLiteral("in frmLumiTerm:JustOneProtocol, the luminometer sent "
                                          "nothing for \\d+ seconds in run #1"))))
        << LogText().toStdString();
    const auto stops = hostFramesArrived("B7");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], "p");
    EXPECT_EQ(calledWells(), QStringList({QStringLiteral("A01")}));
}

TEST_F(RunTest, CancelWithASilentInstrumentStopsTheRunAfterFifteenSeconds) {
    // Nothing after the run's first cancel point: Cancel cannot wait for the
    // next one.
    simulator.addRunFault(*RunFault::Parse("silence on BN letter q #1"));
    // The run holds where it falls silent; only then does the clock run
    // fast: whatever the machine's speed, the instrument is silent before
    // any bound passes.
    simulator.addBreakpoint(Breakpoint::AtCheckpoint('q', 1));
    basic::Clock::SetSpeed(1.0);
    bool silent = false;
    const linktest::FastClockWhen fast([this, &silent] { return silent = silent || simulator.held(); });
    window->CancelRequested = true;
    run();
    ASSERT_TRUE(silent) << "the run never reached its silent point";
    EXPECT_FALSE(LogText().contains(QStringLiteral("sent nothing")));
    const auto stops = hostFramesArrived("B7");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], "p");
    EXPECT_TRUE(statusSeen().contains(Text("sRunCancelledAtYourRequest")))
        << statusSeen().toStdString();
    EXPECT_TRUE(calls.empty());
}

TEST_F(RunTest, AnErrorAfterTheStartStopsTheRunAndEndsIt) {
    // A second block at the sheet's left edge: its run header cannot exist.
    modExcel::DefineNamedExpression(QStringLiteral("NextPreInjectionData2"),
                                    QStringLiteral("Data!$B$40"));
    frmNewOptions& e = frmNewOptions::Instance();
    e.lblNextPreInjectionData2->setText(QStringLiteral("Data!$B$40"));
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sRunAbandoned"), Text("sInternalError"));
    window->JustOneProtocol();
    EXPECT_TRUE(window->RunEndedAbnormally);
    EXPECT_EQ(payloads("B3").size(), 1u);
    const auto stops = payloads("B7");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], "p");
    EXPECT_TRUE(
        LogText().contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, after iWasOK = 350")))
        << LogText().toStdString();
    // The pointers moved on all the same.
    EXPECT_EQ(e.lblNextPreInjectionData1->text(), QStringLiteral("Data!$D$13"));
    EXPECT_EQ(e.lblNextPreInjectionData2->text(), QStringLiteral("Data!$B$49"));
}

TEST_F(RunTest, DataAreasThatFailAfterTheStartWriteNoReportOfTheRun) {
    const struct {
        const char* name;
        bool cleanProtocolBefore;
    } cases[] = {{"first protocol of the window", false},
                 {"second protocol, after a clean one", true}};
    // The first case runs in the test's fresh window: nothing of a run before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(QStringLiteral("LegalOneInjection"));
        selectOnly({0, 1, 2 * 12 + 11});
        frmNewOptions& e = frmNewOptions::Instance();
        QString firstBlock = QStringLiteral("Data!$D$4");
        if (c.cleanProtocolBefore) {
            run();
            ASSERT_FALSE(window->RunEndedAbnormally);
            ASSERT_EQ(calledWells().size(), 4);
            firstBlock = e.lblNextPreInjectionData1->text();
        }
        calls.clear();
        simulator.clearLogs();
        shown.clear();
        // A second block at the sheet's left edge: its run header cannot
        // exist, and the data areas fail.
        modExcel::DefineNamedExpression(QStringLiteral("NextPreInjectionData2"),
                                        QStringLiteral("Data!$B$40"));
        e.lblNextPreInjectionData2->setText(QStringLiteral("Data!$B$40"));
        // The start's acknowledgement comes late, though within the link's
        // bound: only once the run holds at C12, the first wells' reports on
        // the line before it, so that they are there before the data areas
        // are begun. The clock stands still from the moment the instrument
        // heard the start until the acknowledgement is on its way. The run
        // goes on from the presence check without waiting for its request
        // (the program asks only once the start is acknowledged), and holds
        // at C12 until it is stopped.
        simulator.setCheckpointAwait('p', {});
        simulator.addFault(sim::Fault::Silence().on("B3").onReply(0).once());
        simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'C', 12}));
        bool startHeard = false;
        bool acknowledged = false;
        basic::Clock::SetStandStillWhile([&] {
            startHeard = startHeard || !payloads("B3").empty();
            return (startHeard && !acknowledged) || ledger.Owed();
        });
        QTimer late;
        QObject::connect(&late, &QTimer::timeout, window, [&] {
            if (!simulator.held())
                return;
            late.stop();
            acknowledged = true;
            simulator.inject(StartAcknowledgement());
        });
        late.start(5);
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, Text("sRunAbandoned"), Text("sInternalError"));
        window->JustOneProtocol();
        late.stop();
        ledger.HoldClockWhileOwed();
        simulator.clearBreakpoints();
        simulator.setCheckpointAwait('p', "B5p");

        ASSERT_TRUE(reportedWells().startsWith(QStringLiteral("A01")) &&
                    reportedWells().contains(QStringLiteral("A02")))
            << "the wells were not reported before the stop: "
            << reportedWells().join(u' ').toStdString();
        EXPECT_TRUE(window->RunEndedAbnormally);
        const auto stops = payloads("B7");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0], "p");
        // No well of this run, nor of the protocol before, reaches the
        // writer; the reports are in the event log.
        EXPECT_TRUE(calls.empty()) << calledWells().join(u' ').toStdString();
        const QString log = LogText();
        for (const SentFrame& frame : sent("B4")) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            if (r.column().value_or(0) == 0 || r.tag == u'x')
                continue;
            EXPECT_TRUE(log.contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, run # 1 has "
                                                    "no data areas; report not written: ") +
                                     QString::fromStdString(frame.payload)))
                << frame.payload << "\n"
                << log.toStdString();
        }
        EXPECT_TRUE(statusSeen().contains(Text("sSomeDataDiscarded"))) << statusSeen().toStdString();
        // The pointers moved on all the same.
        EXPECT_NE(e.lblNextPreInjectionData1->text(), firstBlock);
        workbook.Close(false);
        workbook = {};
        frmNewOptions::Unload();
    }
}

TEST_F(RunTest, PumpCheckpointsAreMarkedAfterTheRunWithNothingLost) {
    // Pump 1 needs its initialisation: the PumpOnly recipe reports "1".
    setPumps(true, true, true, false);
    run();
    EXPECT_FALSE(window->RunEndedAbnormally);
    EXPECT_EQ(calledWells(), QStringList({QStringLiteral("A01"), QStringLiteral("A02"),
                                          QStringLiteral("C12"), QStringLiteral("end:C12")}));
    EXPECT_EQ(simulator.parameter(18) & modK731::NeedsInitializationBit(1), 0u);
    // Every reading of the run reached the writer.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto expected = reported(calls[i].well);
        EXPECT_EQ(calls[i].reports[1][2].Readings, expected.at({1, 2}));
        EXPECT_EQ(calls[i].reports[2][2].Readings, expected.at({2, 2}));
    }
}

} // namespace
