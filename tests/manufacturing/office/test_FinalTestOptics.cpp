// The second power cycle with the optics workbook in a real office: only the
// numbered copy this centring wrote is read (never an earlier centring's),
// its recommended offsets go into the instrument, then the Beacon logs are
// checked; stand-ins take the service tools' places.

#include "CalibrationFixture.h"
#include "core/modExcel.h"
#include "excel/Names.h"
#include "excel/Range.h"
#include "excel/Workbook.h"
#include "support/OfficeFixture.h"

namespace {

using namespace finaltest;

class FinalTestOptics : public FinalTestCalibrations {
protected:
    void SetUp() override {
        FinalTestCalibrations::SetUp();
        modExcel::ExcelApp = &testsupport::Office();
        openBefore = testsupport::Office().Workbooks().Count();
    }
    void TearDown() override {
        excel::Workbooks books = testsupport::Office().Workbooks();
        for (long i = books.Count(); i > openBefore; --i)
            books.Item(i).Close(false);
        modExcel::ExcelApp = nullptr;
        FinalTestCalibrations::TearDown();
    }

    QString Copy(int k) const {
        return QDir(results).filePath(QStringLiteral("K001_%1CenterOpticsOverWell.xls").arg(k));
    }
    // A numbered copy of the optics workbook as a centring leaves it.
    void MakeCopy(int k, int head, int tray) {
        excel::Workbook book = testsupport::Office().Workbooks().Open(
            QStringLiteral(CORVIDA_PROGRAM_DIR "/ReadHeadTests/CenterOpticsOverWell.xls"));
        book.Names().Item("RecommendedHeadAxisCalibration").RefersToRange().SetValue(head);
        book.Names().Item("RecommendedTrayAxisCalibration").RefersToRange().SetValue(tray);
        book.SaveAs(Copy(k));
        book.Close(false);
    }

    long openBefore = 0;
};

// What the optics centring leaves decides: its own copy (n + 1 of the n
// consecutive copies found before it opened) is read and closed; a cancelled
// centring, which writes none, fails even with earlier copies there, as does
// a copy recommending 0. Then the pulse-pair log (a bad one ends the test
// before the stitching tool, an old one is not read) and the stitching log;
// Exit during the wait before the presence check stops the step.
TEST_F(FinalTestOptics, OnlyTheCopyThisCentringWroteIsRead) {
    const QString opticsFailed =
        QStringLiteral("Optical axis calibration failed or was cancelled.\r\n");
    const QString initial = QStringLiteral(
        " \r\nAfter initial mechanical axis calibrations, head offset = 195 and tray offset = "
        "395\r\n");
    enum class Beacon { Good, PulsePairBad, PulsePairOld, RefuseOffsets };
    struct Case {
        const char* name;
        std::vector<int> before; // copies there before the centring
        int written;             // the copy the centring writes, 0 none
        int head, tray;          // its recommendation
        Beacon beacon;
        QString after; // the log after the initial offsets
        std::uint32_t headAfter, trayAfter;
        int stitchings;
        bool failed;
    };
    const QString ppr = QStringLiteral(" \r\nPulse Pair Resolution, seconds: 2.5E-08\r\n");
    const Case cases[] = {
        {"OK",
         {},
         1,
         410,
         907,
         Beacon::Good,
         "After further optical axis calibrations, head offset = 19A and tray offset = 38B\r\n" +
             ppr,
         410,
         907,
         1,
         false},
        {"cancelled", {1}, 0, 0, 0, Beacon::Good, opticsFailed, 405, 917, 0, true},
        {"copies 1, 2, 4",
         {1, 2, 4},
         3,
         412,
         905,
         Beacon::PulsePairBad,
         "After further optical axis calibrations, head offset = 19C and tray offset = 389\r\n" +
             ppr,
         412,
         905,
         0,
         true},
        {"recommended 0", {}, 1, 0, 907, Beacon::Good, opticsFailed, 405, 917, 0, true},
        {"offsets refused",
         {},
         1,
         410,
         907,
         Beacon::RefuseOffsets,
         "While attempting axis calibrations, got the unrecoverable error: ",
         410,
         917,
         0,
         true},
        {"old pulse-pair log",
         {},
         1,
         410,
         907,
         Beacon::PulsePairOld,
         "After further optical axis calibrations, head offset = 19A and tray offset = 38B\r\n"
         "Further testing abandoned, because Beacon measurements file cannot be found.\r\n",
         410,
         907,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartTest();
        for (const QString& name :
             QDir(results).entryList({QStringLiteral("*CenterOpticsOverWell.xls")}))
            QFile::remove(QDir(results).filePath(name));
        for (int k : c.before)
            MakeCopy(k, 777, 888);
        simulator.setParameter(14, 405);
        simulator.setParameter(15, 917);
        tools.centring = [&] {
            if (c.written)
                MakeCopy(c.written, c.head, c.tray);
            // The instrument stores the head offset but refuses it in its reply.
            if (c.beacon == Beacon::RefuseOffsets)
                simulator.addFault(sim::Fault::ReplyStatus('4').on("C3"));
        };
        const QStringList good = BeaconLog(QStringLiteral("1.0000"), QStringLiteral("0.4000"));
        if (c.beacon == Beacon::PulsePairOld) {
            WriteToolLog(PulsePairTest, good);
            MakeOld(ToolLogPath(PulsePairTest));
        } else {
            tools.pulsePair = [&c, good] {
                WriteToolLog(PulsePairTest,
                             c.beacon == Beacon::Good
                                 ? good
                                 : BeaconLog(QStringLiteral("1.5100"), QStringLiteral("0.4000")));
            };
        }
        tools.stitching = [good] {
            WriteToolLog(StitchingTest, good);
            // The presence check's wait lasts long enough to be seen.
            basic::Clock::SetSpeed(2.0);
        };
        Operator op;
        ToStep(op, 11);
        op.when(AtStep(11),
                [](Window& w) { Operator::Click(Button(w, "cmdPowerCycleTheInstrument")); });
        if (!c.failed)
            op.when(
                [this](Window&) {
                    return ConnectedTail().endsWith(
                        "Beacon counts %Cvs are within specification of: <= 0.5\r\n \r\n");
                },
                [](Window& w) { w.cmdCancel.click(); });
        Window::Showform();
        simulator.clearFaults();
        basic::Clock::SetSpeed(20.0);
        EXPECT_EQ(op.done(), op.steps());
        const QString tail = ConnectedTail();
        EXPECT_TRUE(tail.startsWith(initial + c.after)) << tail.toStdString();
        EXPECT_EQ(EndsFailed(), c.failed) << tail.toStdString();
        EXPECT_EQ(simulator.parameter(14), c.headAfter);
        EXPECT_EQ(simulator.parameter(15), c.trayAfter);
        EXPECT_EQ(tools.centrings, 1);
        EXPECT_EQ(tools.stitchings, c.stitchings);
        EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore)
            << "the copy read is closed";
        EXPECT_EQ(
            OutOfSpecBoxes(QStringLiteral("Optical axis calibration failed or was cancelled.")),
            c.after == opticsFailed ? 1 : 0);
        if (!c.failed) {
            // Both Beacon logs copied and passed; Exit in the wait: no
            // presence check, no verdict.
            EXPECT_EQ(tail.count(QStringLiteral(
                          "Beacon current %Cvs are within specification of: <= 1.5\r\n")),
                      2);
            EXPECT_TRUE(
                tail.endsWith("Beacon counts %Cvs are within specification of: <= 0.5\r\n \r\n"))
                << tail.toStdString();
        }
        EXPECT_EQ(OutOfSpecBoxes(QStringLiteral("Beacon measurements are out of specification")),
                  c.beacon == Beacon::PulsePairBad ? 1 : 0);
    }
}

// After the Beacon measurements the Beacon must be seen in the tray: "T" goes
// on to the big microplate, anything else fails with its box.
TEST_F(FinalTestOptics, TheBeaconMustBeDetectedInTheTray) {
    const QString good = QStringLiteral("1.0000");
    const struct {
        const char* name;
        bool plate;
        const char* last;
        int step;
        bool failed;
    } cases[] = {
        {"Beacon there", true, "Presence of the Beacon is detected, as expected.\r\n", 12, false},
        {"tray empty", false, "Presence of the Beacon is NOT detected.\r\n", 11, true},
    };
    // The presence run waits after its checkpoint until the status request
    // has arrived, as the instrument's one-second wait does.
    simulator.setCheckpointAwait('p', "B5p");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartTest();
        QFile::remove(Copy(1));
        simulator.setParameter(14, 405);
        simulator.setParameter(15, 917);
        simulator.update([&c](sim::Instrument& i) { i.platePresent = c.plate; });
        tools.centring = [this] { MakeCopy(1, 410, 907); };
        const QStringList log = BeaconLog(good, QStringLiteral("0.4000"));
        tools.pulsePair = [log] { WriteToolLog(PulsePairTest, log); };
        tools.stitching = [log] {
            WriteToolLog(StitchingTest, log);
            // The presence run's frames come at the instrument's pace.
            basic::Clock::SetSpeed(2.0);
        };
        int stepAtEnd = 0;
        Operator op;
        ToStep(op, 11);
        op.when(AtStep(11),
                [](Window& w) { Operator::Click(Button(w, "cmdPowerCycleTheInstrument")); });
        if (!c.failed)
            op.when(AtStep(12), [&stepAtEnd](Window& w) {
                stepAtEnd = w.CurrentStep;
                w.cmdCancel.click();
            });
        Window::Showform();
        EXPECT_EQ(op.done(), op.steps());
        if (!c.failed)
            EXPECT_EQ(stepAtEnd, c.step);
        const QString tail = ConnectedTail();
        EXPECT_TRUE(tail.contains(
            QStringLiteral("Beacon counts %Cvs are within specification of: <= 0.5\r\n \r\n") +
            QLatin1String(c.last)))
            << tail.toStdString();
        EXPECT_EQ(EndsFailed(), c.failed) << tail.toStdString();
        EXPECT_EQ(OutOfSpecBoxes(QStringLiteral("Presence of the Beacon is NOT detected.")),
                  c.failed ? 1 : 0);
    }
}

// The centring's copy is there but the office cannot open it (here a folder
// of that name): the test fails with its own text.
TEST_F(FinalTestOptics, ACopyThatCannotBeOpenedFailsTheTest) {
    const QString text =
        QStringLiteral("Log workbook from optical axis calibration cannot be found.");
    RestartTest();
    QFile::remove(Copy(1));
    tools.centring = [this] { ASSERT_TRUE(QDir().mkpath(Copy(1))); };
    Operator op;
    ToStep(op, 11);
    op.when(AtStep(11),
            [](Window& w) { Operator::Click(Button(w, "cmdPowerCycleTheInstrument")); });
    Window::Showform();
    QDir(Copy(1)).removeRecursively();
    EXPECT_EQ(op.done(), op.steps());
    EXPECT_EQ(OutOfSpecBoxes(text), 1);
    EXPECT_TRUE(ConnectedTail().contains(text + QStringLiteral("\r\n*****")))
        << ConnectedTail().toStdString();
    EXPECT_TRUE(EndsFailed());
    EXPECT_EQ(tools.stitchings, 0);
    EXPECT_EQ(testsupport::Office().Workbooks().Count(), openBefore);
}

} // namespace
