// A run whose spreadsheet application is lost (killed, or hung and ended by
// the office layer's watchdog) at well B02: every reading of the run is in
// the event log, the operator is told once in plain words, and the program
// ends as it ends for an office closed under it. The binary's office is the
// one lost: this binary holds this one test, one process per case.
#include "../office/RunFixture.h"
#include "LinkTestSupport.h"
#include "core/modMain.h"
#include "excel/Application.h"
#include "protocols/frmNewOptions.h"
#include "simulator/RunFault.h"
#include "support/OfficeFixture.h"

#include <QDir>
#include <QTimer>
#include <csignal>

namespace {

using runtest::SentFrame;
using runtest::Text;
using sim::Breakpoint;
using testsupport::ScriptedDialogs;

// The case each run of the binary takes: its office can be lost only once.
int LossSignal() {
    return qEnvironmentVariable("CORVIDA_OFFICE_LOSS") == QLatin1String("hang") ? SIGSTOP : SIGKILL;
}

// Long enough for any call of a busy machine, short for a hung one.
[[maybe_unused]] const bool callLimit = [] {
    testsupport::SetOfficeCallLimit(std::chrono::seconds(20));
    return true;
}();

// The run fixture's presence run waits after its checkpoint until the status
// request has come, and a violation the simulator recorded fails the case.
class OfficeLostTest : public runtest::RunFixture {};

TEST_F(OfficeLostTest, AnOfficeLostDuringARunKeepsEveryReadingAndEndsTheProgram) {
    int programEnds = 0;
    modMain::SetEndAtOnceHandler([&programEnds] { ++programEnds; });
    selectOnly({0, 1, 12 + 1, 12 + 4});
    // The run holds at B02's first report; once A02 is written the office
    // goes, and the run goes on.
    simulator.addBreakpoint(Breakpoint::AtWellFirstReport({'B', 2}));
    const qint64 pid = modExcel::ExcelApp->OfficeProcessId();
    bool lost = false;
    QTimer loss;
    QObject::connect(&loss, &QTimer::timeout, [&] {
        if (lost || !simulator.held() || window->LastWell != QLatin1String("B02"))
            return;
        lost = true;
        ::kill(static_cast<pid_t>(pid), LossSignal());
        simulator.release();
    });
    loss.start(5);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK, Text("sRunAbandoned"), Text("sSpreadsheetApplicationEnded"));
    dialogs.answer(ui::vbOK, QStringLiteral("This GUI must exit now."),
                   QStringLiteral("Improper action: Excel has been closed."));
    window->JustOneProtocol();
    loss.stop();
    simulator.clearBreakpoints();
    // Nothing of the lost office is touched again.
    workbook = {};
    ASSERT_TRUE(lost) << "the run never reached B02";
    EXPECT_FALSE(modExcel::ExcelApp->IsRunning());

    EXPECT_EQ(programEnds, 1);
    EXPECT_TRUE(window->RunEndedAbnormally);
    EXPECT_TRUE(window->CancelRequested);
    // Told once, in plain words, where the readings are.
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_TRUE(dialogs.boxes()[0].prompt.endsWith(QDir::toNativeSeparators(modLog::LogPath)))
        << dialogs.boxes()[0].prompt.toStdString();
    const QString status = statusLine();
    EXPECT_FALSE(status.contains(Text("sCompletedSuccessfully"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("Error #"))) << status.toStdString();
    // Every reading of the run is in the event log, the wells written
    // before the loss among them.
    const QString log = LogText();
    QStringList wells;
    for (const SentFrame& frame : sent("B4")) {
        const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
        if (r.column().value_or(0) == 0 || r.tag == u'x')
            continue;
        if (!wells.contains(r.well))
            wells << r.well;
        EXPECT_TRUE(log.contains(QString::fromStdString(frame.payload))) << frame.payload;
    }
    EXPECT_EQ(wells, QStringList({QStringLiteral("A01"), QStringLiteral("A02"),
                                  QStringLiteral("B02"), QStringLiteral("B05")}));
    for (const char* well : {"A01", "A02"})
        EXPECT_TRUE(log.contains(QStringLiteral("in frmLumiTerm:JustOneProtocol, well ") +
                                 QLatin1String(well) +
                                 QStringLiteral(" of run # 1 is lost from the workbook with "
                                                "the spreadsheet application: ")))
            << well << "\n"
            << log.toStdString();
    modMain::SetEndAtOnceHandler({});
}

} // namespace
