// The runs of a protocol on the instrument: the incubation delay, then for
// each run "Start run!", the run's data areas and the instrument's reports
// until the run ends; every completed well goes to the well writer, the dark
// readings and step counts to their files. However a run ends, the well being
// collected is handed over, the dark line printed, the end-of-run macro run
// and the data-storage pointers moved on.

#include "core/RunTimeError.h"
#include "core/modExcel.h"
#include "core/modLog.h"
#include "core/modXlate.h"
#include "excel/Application.h"
#include "excel/Constants.h"
#include "excel/Range.h"
#include "link/LinkFrames.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "protocols/frmNewOptions.h"
#include "run/ProtocolPreparation.h"
#include "run/RecipeText.h"
#include "run/frmAdvancedUserOptions.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "ui/MsgBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <bitset>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace {

enum Checkpoint : std::int32_t {
    StartingRun = 300,
    ReportLoop = 397,
    CheckpointNotices = 400,
    StepCounts = 500,
    StatusReports = 600,
    WellData = 700,
    EndOfRun = 800,
    LockedOutAtEnd = 820,
    EndOfRunMacro = 830,
    AccessAtEnd = 900,
    NoFurtherRun = 930,
    BetweenRuns = 940,
    CancelBetweenRuns = 945,
    CancelledBetweenRuns = 947,
};

// How long one wait for a frame lasts before the bounds are looked at again.
constexpr double FrameWaitSlice = 0.5;

const QString PlacementFailure =
    QStringLiteral("in frmLumiTerm:JustOneProtocol, report that cannot be placed: ");

void DoEvents() {
    QCoreApplication::processEvents();
}

double SecondsSince(const QDateTime& then) {
    return static_cast<double>(then.msecsTo(basic::Clock::Now())) / 1000.0;
}

// The longest time one well can keep the instrument without a report: its
// delays, dwell times and injections.
double WellSeconds(const Preparation::Inputs& in) {
    const std::int64_t ms =
        std::int64_t{in.preMeasurement1Delay} + in.preMeasurement1DwellTime +
        in.preMeasurement2Delay + in.preMeasurement2DwellTime + in.preInjection1Delay +
        in.post1Measurement1Delay + in.post1Measurement1DwellTime + in.post1Measurement2Delay +
        in.post1Measurement2DwellTime + in.preInjection2Delay + in.post2Measurement1Delay +
        in.post2Measurement1DwellTime + in.post2Measurement2Delay + in.post2Measurement2DwellTime +
        (in.shape.v1 ? (200 - in.slider1) * 100 : 0) + (in.shape.v2 ? (200 - in.slider2) * 100 : 0);
    return static_cast<double>(std::max<std::int64_t>(ms, 0)) / 1000.0;
}

// A dark reading as the value the row's currents are corrected by; none when
// it is no number or single precision cannot hold it.
std::optional<float> DarkValue(const QString& reading) {
    if (!frmLumiTerm::ReadsAsNumber(reading))
        return std::nullopt;
    try {
        const auto value = static_cast<float>(basic::Val(reading));
        if (std::isfinite(value))
            return value;
    } catch (const basic::OverflowError&) {
    }
    return std::nullopt;
}

// How a run reached its end.
enum class RunEnd {
    Running,
    Complete,     // REQUEST 0 with INSTRUMENT 3
    Failed,       // REQUEST 9
    Cancelled,    // any other REQUEST: the instrument cancelled it
    StopTimedOut, // the host stopped it and no end report came
};

class ProtocolRuns {
public:
    ProtocolRuns(frmLumiTerm& window, const Preparation::Inputs& inputs)
        : w_(window), alive_(&window), inputs_(inputs),
          frameBound_(frmLumiTerm::RunReportBound + WellSeconds(inputs)) {}

    void perform();

private:
    bool incubation();
    // One run; False when no further run follows.
    bool oneRun(int run);
    void resetRunState();
    void stopUnacknowledgedStart(const QString& failure);
    void beginRun(int run);
    void reportLoop();
    void awaitStepCounts();
    bool boundsExpired();
    void wellData(const QString& payload);
    void statusReport(const QString& payload);
    void stepCounts(const QString& payload);
    void checkpointNotice(const QString& payload);
    void abandon(const QString& text, const QString& payload);
    void unplaceable(const QString& payload);
    // A well's report or checkpoint while the run has no data areas: in the
    // event log only.
    void beforeDataAreas(const QString& payload);
    void stopTheRun();
    void cancelledAtOperatorsRequest();
    void endOfRun();
    void handOverWell();
    // The spreadsheet application ended: the readings of the run so far go
    // to the event log, and nothing more is written into the workbook.
    bool officeLostNow();
    void endForLostOffice();
    void endOfRunWithoutOffice();
    // A well of the run's table at this plate position has begun; one
    // reported after a later well of the table is logged as late.
    void wellBegun(int position);
    // The selected wells before this plate position that got no report:
    // logged as passed without a value, once the run has ended (a well may
    // still come late until then).
    void passedWithoutValue(int before);
    // A well the run's association table does not hold: its report is
    // logged, written nowhere, and passes no well.
    bool outsideTheTable(int position, const QString& well, const QString& payload);
    // The words for a bound that ended the run: the status line's error and
    // the event log's line.
    QString silentInstrumentText() const;
    void warnOfSubstitutedDarkReadings();
    // Runs one end step; a failure is remembered when it is the run's first
    // and logged when another came before it, and the next step follows.
    void step(const std::function<void()>& action);
    void rememberFailure();
    bool betweenRuns();

    frmLumiTerm& w_;
    QPointer<frmLumiTerm> alive_;
    const Preparation::Inputs& inputs_;
    const double frameBound_;
    int runs_ = 1;
    int run_ = 0;
    // The host has sent "Stop the run!" or "Cancel the recipe!" in this
    // protocol; never cleared once set.
    bool stopFlag_ = false;

    // The run being received.
    RunEnd end_ = RunEnd::Running;
    QString darkLine_;
    std::int32_t reportCount_ = 0;
    std::int32_t referenceCount_ = 0;
    std::size_t nextPoint_ = 1;
    std::int64_t runStartSeconds_ = 0;
    bool lastWellWritten_ = false;
    // The run's data areas are prepared: from here on its wells are written.
    bool dataAreasReady_ = false;
    bool discardedBeforeDataAreas_ = false;
    // Plate positions of the run's table that had a report, the furthest
    // of them, and those logged as passed without one.
    std::bitset<96> reported_;
    int furthestReported_ = -1;
    std::bitset<96> loggedAsPassed_;
    bool passedWithoutValue_ = false;
    // Rows whose dark reading could not be used, in the order they came.
    QStringList substitutedDarkRows_;
    // The reports of the well being collected and of the wells handed over,
    // as they came: every reading of the run stays somewhere when the
    // workbook is lost.
    QStringList wellPayloads_;
    std::vector<std::pair<QString, QStringList>> handedWells_;
    bool officeLost_ = false;
    int wellsNotWrittenAtStart_ = 0;
    QDateTime lastFrameAt_;
    std::optional<QDateTime> cancelSeenAt_;
    std::optional<QDateTime> stopSentAt_;
    // "Get #steps between photointerrupters!" sent and not yet answered:
    // the head's tag-up ends the run, so its counts come after the end.
    int stepCountsAwaited_ = 0;
    std::vector<std::int16_t> pumpsInitialised_;
    bool noInjection_ = true;
    QDateTime endTime_;

    // The first run-time error of the run, with its checkpoint.
    std::optional<RunTimeError> failure_;
    std::int32_t failedAt_ = 0;
};

void ProtocolRuns::perform() {
    if (!incubation())
        return;
    stopFlag_ = false;
    modQlon::RunInProgress = true;
    runs_ = frmNewOptions::Instance().updNumberOfRuns->Value();
    for (int run = 1; run <= runs_; ++run)
        if (!oneRun(run))
            return;
}

bool ProtocolRuns::incubation() {
    const frmNewOptions& e = frmNewOptions::Instance();
    for (;;) {
        if (SecondsSince(w_.ProtocolStartTime) >= e.updIncubationDelay->Value())
            return true;
        if (w_.CancelRequested) {
            w_.StatusLineInfo(w_.sPlateCancelledBeforeRun);
            return false;
        }
        w_.StatusLineInfo(w_.sWaitingThroughIncubationDelay + u' ' +
                          e.txtShowIncubationDelay->text() + u' ' + w_.sSeconds);
        modQlon::WaitSeconds(1.0F);
        if (!alive_)
            return false;
    }
}

bool ProtocolRuns::oneRun(int run) {
    run_ = run;
    w_.iWasOK = StartingRun;
    bool unanswered = false;
    const QString refused = w_.StartRun(&unanswered);
    if (!alive_)
        return false;
    if (!refused.isEmpty()) {
        // A start nobody acknowledged may be running all the same: stopped
        // before anything else, so the instrument measures and injects
        // nothing that nobody records.
        if (unanswered) {
            stopUnacknowledgedStart(refused);
            if (!alive_)
                return false;
        }
        ui::MsgBox(w_.sStartAbandoned, ui::vbOKOnly | ui::vbExclamation);
        modQlon::FlushInput();
        if (alive_)
            w_.CancelRequested = true;
        return false;
    }

    // From here on the instrument runs: whatever fails, the run is stopped
    // and ended so that nothing it reported is lost. Nothing of a run
    // before may reach this one's block.
    resetRunState();
    try {
        beginRun(run);
        reportLoop();
    } catch (...) {
        rememberFailure();
        if (!alive_)
            return false;
        try {
            if (end_ == RunEnd::Running) {
                stopTheRun();
                reportLoop();
            }
        } catch (...) {
            rememberFailure();
        }
    }
    if (!alive_)
        return false;
    endOfRun();
    if (!alive_)
        return false;
    if (officeLost_) {
        endForLostOffice();
        return false;
    }
    if (failure_) {
        w_.iWasOK = failedAt_;
        w_.JustOneProtocolErrorReport(failure_->number, failure_->description);
        return false;
    }
    w_.iWasOK = NoFurtherRun;
    if (stopFlag_ || w_.RunEndedAbnormally)
        return false;
    if (run >= runs_)
        return true;
    return betweenRuns();
}

// "Stop the run!" for a start whose acknowledgement never came; whatever the
// instrument still sends (the late acknowledgement, the reports of a run
// that did begin, its end) is read and ignored for as long as a stopped run
// is waited for.
void ProtocolRuns::stopUnacknowledgedStart(const QString& failure) {
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, run #") + basic::Str(run_) +
                     QStringLiteral(" stopped: ") + failure);
    stopFlag_ = true;
    w_.StopUnansweredRun();
}

// The run's own state, set before anything of the run can fail: a report
// read on the way to a failed run's end finds this run's empty state.
void ProtocolRuns::resetRunState() {
    failure_.reset();
    end_ = RunEnd::Running;
    stopSentAt_.reset();
    cancelSeenAt_.reset();
    pumpsInitialised_.clear();
    lastWellWritten_ = false;
    dataAreasReady_ = false;
    discardedBeforeDataAreas_ = false;
    reported_.reset();
    furthestReported_ = -1;
    loggedAsPassed_.reset();
    passedWithoutValue_ = false;
    substitutedDarkRows_.clear();
    wellPayloads_.clear();
    handedWells_.clear();
    officeLost_ = false;
    wellsNotWrittenAtStart_ = w_.WellsNotWritten;
    stepCountsAwaited_ = 0;
    w_.RunStartTime = basic::Clock::Now();
    runStartSeconds_ = basic::LocalUnixSeconds(w_.RunStartTime);
    darkLine_.clear();
    w_.LastWrittenWellIndex = -1;
    w_.LastWell.clear();
    for (auto& phase : w_.WellReports)
        for (frmLumiTerm::WellReportFields& fields : phase)
            fields = {};
    w_.KineticReports.assign(
        w_.KineticMode ? static_cast<std::size_t>(w_.KineticPointCount) + 2 : std::size_t{2}, {});
    nextPoint_ = 1;
    w_.LastDarkCurrent = 0.0F;
    w_.LastDarkSubstituted = false;
    referenceCount_ = 0;
    reportCount_ = 0;
}

void ProtocolRuns::beginRun(int run) {
    const frmNewOptions& e = frmNewOptions::Instance();
    w_.RunEndedAbnormally = false;
    w_.StatusLineInfo(w_.sStartingRunNumber + basic::Str(run) + w_.sRunNumberStarting);
    w_.lblK731InstrumentStatusString->setText(QString());
    w_.BlankRowsBetweenRuns = basic::CInt(basic::Val(e.txtBlankRowsBetweenRuns->text()));
    w_.prgRunProgress->setValue(0);
    const bool accessEnabled = !frmAdvancedUserOptions::Instance().UserLockedOut();
    if (accessEnabled)
        modExcel::BeginBusy();

    // The shape and the first data cells stay as they are while the
    // instrument holds the run's recipes: read once, kept for the writer.
    for (std::int16_t group = 0; group < 4; ++group)
        w_.RunFirstDataAddresses[static_cast<std::size_t>(group)] =
            modExcel::FirstDataAddress(group);
    const auto nonZero = [](const char* name) {
        return !modExcel::ReadsAsZero(modExcel::ReadNamedVariable(QLatin1String(name)));
    };
    const bool p0 = nonZero("PreInjectionMeasurement1DwellTime");
    const bool v1 = nonZero("VolumeOfReagent1Injection");
    const bool p1 = nonZero("PostInjection1Measurement1DwellTime");
    const bool v2 = nonZero("VolumeOfReagent2Injection");
    const bool p2 = nonZero("PostInjection2Measurement1DwellTime");
    noInjection_ = !v1;
    // A time block the protocol never had must not come from a run before.
    w_.NextKineticDataAddress.clear();
    w_.NextKineticTimeAddress.clear();

    w_.PrepareRunDataAreas(run, p0, v1, p1, v2, p2);

    const excel::Range first = modExcel::ExcelApp->Range(w_.RunFirstDataAddresses[0]);
    first.Select();
    DoEvents();
    if (accessEnabled)
        modExcel::EndBusy();
    for (QLineEdit* history : w_.txtFrameHistory)
        history->clear();
    dataAreasReady_ = true;
}

void ProtocolRuns::reportLoop() {
    lastFrameAt_ = basic::Clock::Now();
    while (end_ == RunEnd::Running) {
        w_.iWasOK = ReportLoop;
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, FrameWaitSlice);
        if (!alive_)
            return;
        if (w_.CancelRequested && !cancelSeenAt_)
            cancelSeenAt_ = basic::Clock::Now();
        if (type.isEmpty()) {
            if (boundsExpired())
                return;
            continue;
        }
        lastFrameAt_ = basic::Clock::Now();
        if (type == QLatin1String(modQlon::FrameType::CheckpointNotice))
            checkpointNotice(payload);
        else if (type == QLatin1String(modQlon::FrameType::StepCounts))
            stepCounts(payload);
        else if (type == QLatin1String(modQlon::FrameType::StatusReport))
            statusReport(payload);
        else if (type == QLatin1String(modQlon::FrameType::WellData))
            wellData(payload);
        DoEvents();
        if (!alive_)
            return;
        // A stopped instrument that goes on reporting does not hold the
        // program either.
        if (end_ == RunEnd::Running && stopSentAt_ &&
            SecondsSince(*stopSentAt_) >= frmLumiTerm::StoppedRunBound) {
            end_ = RunEnd::StopTimedOut;
            return;
        }
    }
    awaitStepCounts();
}

void ProtocolRuns::awaitStepCounts() {
    // The replies to the run's last requests would otherwise reach the next
    // request of the program as unexpected frames.
    const QDateTime since = basic::Clock::Now();
    while (stepCountsAwaited_ > 0 && SecondsSince(since) < modQlon::Bounds::Reply) {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, FrameWaitSlice);
        if (!alive_)
            return;
        if (type == QLatin1String(modQlon::FrameType::StepCounts))
            stepCounts(payload);
    }
    stepCountsAwaited_ = 0;
}

bool ProtocolRuns::boundsExpired() {
    if (stopSentAt_) {
        if (SecondsSince(*stopSentAt_) < frmLumiTerm::StoppedRunBound)
            return false;
        end_ = RunEnd::StopTimedOut;
        return true;
    }
    const double silent = SecondsSince(lastFrameAt_);
    if (cancelSeenAt_ &&
        std::min(silent, SecondsSince(*cancelSeenAt_)) >= frmLumiTerm::CancelledRunBound) {
        // A long dwell or a silent instrument: the operator's Cancel cannot
        // wait for the next cancel point.
        cancelledAtOperatorsRequest();
        stopTheRun();
        return false;
    }
    if (silent < frameBound_)
        return false;
    const QString words = silentInstrumentText();
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, the luminometer sent nothing "
                                    "for %1 seconds in run #%2; ")
                         .arg(std::lround(frameBound_))
                         .arg(run_) +
                     words);
    w_.StatusLineError(words);
    w_.RunEndedAbnormally = true;
    stopTheRun();
    return false;
}

QString ProtocolRuns::silentInstrumentText() const {
    return w_.sRunAbandoned + QStringLiteral(": ") +
           QString(w_.sLuminometerSilent).replace(QLatin1String("%1"),
                                                  QString::number(std::lround(frameBound_)));
}

void ProtocolRuns::stopTheRun() {
    stopFlag_ = true;
    stopSentAt_ = basic::Clock::Now();
    modQlon::SendFrame(modQlon::Command::StopRun, QStringLiteral("p"));
}

void ProtocolRuns::cancelledAtOperatorsRequest() {
    if (runs_ > 1)
        w_.StatusLineInfo(w_.sRuns + basic::Str(run_) + u' ' + w_.sLaterRunsCancelled);
    else
        w_.StatusLineInfo(w_.sRunCancelledAtYourRequest);
    stopFlag_ = true;
}

void ProtocolRuns::abandon(const QString& text, const QString& payload) {
    modLog::LogError(text + payload);
    if (stopSentAt_)
        return;
    w_.StatusLineError(w_.sRunAbandoned);
    w_.RunEndedAbnormally = true;
    stopTheRun();
}

void ProtocolRuns::unplaceable(const QString& payload) {
    modLog::LogError(PlacementFailure + payload);
    w_.StatusLineWarning(w_.sSomeDataDiscarded);
}

void ProtocolRuns::beforeDataAreas(const QString& payload) {
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, run #") + basic::Str(run_) +
                     QStringLiteral(" has no data areas; report not written: ") + payload);
    if (!discardedBeforeDataAreas_)
        w_.StatusLineWarning(w_.sSomeDataDiscarded);
    discardedBeforeDataAreas_ = true;
}

void ProtocolRuns::wellData(const QString& payload) {
    w_.iWasOK = WellData;
    const modQlon::WellDataReport r = modQlon::WellDataReport::Parse(payload);
    w_.txtRow->setText(r.row);
    w_.txtCol->setText(r.columnText);
    if (!r.recipeEnds) {
        abandon(QStringLiteral("in frmLumiTerm:cmdStart, run abandoned because we cannot find "
                               "recipe name terminator in the luminometer's well data report:"),
                payload);
        return;
    }
    w_.txtRecipeID->setText(r.recipe);
    w_.txtReadRequestID->setText(r.tag);
    if (r.tag == u'x')
        return;
    w_.txtSensorID->setText(r.sensor);
    QString shown;
    if (const std::optional<std::uint32_t> stamp = r.stampValue()) {
        shown = modQlon::KineticsSupported
                    ? basic::Format(static_cast<double>(*stamp) / 1000.0, QStringLiteral("0.000"))
                    : basic::Format(
                          static_cast<double>(static_cast<std::int64_t>(*stamp) - runStartSeconds_),
                          QStringLiteral("000"));
    }
    w_.txtTimestamp->setText(shown);
    if (!r.measurementsEnd) {
        abandon(QStringLiteral("in frmLumiTerm:cmdStart, run abandoned because we cannot find "
                               "measurements terminator in the luminometer's well data report:"),
                payload);
        return;
    }
    w_.txtMeasurements->setText(r.measurements);
    DoEvents();
    if (!alive_)
        return;

    const std::optional<int> column = r.column();
    if (!column || *column > 12) {
        unplaceable(payload);
        return;
    }
    if (*column == 0) {
        // Only the dark recipe reads dark current at a row's position 0; the
        // microplate presence check reads there too.
        if (r.recipe != RecipeText::Name::DarkCurrent)
            return;
        // The head has left the well being collected for another row: that
        // well is complete and is written with its own row's dark reading,
        // not with this one.
        if (!w_.LastWell.isEmpty() && !lastWellWritten_) {
            handOverWell();
            if (!alive_)
                return;
        }
        const QString value = r.firstMeasurement();
        if (const std::optional<float> dark = DarkValue(value)) {
            w_.LastDarkCurrent = *dark;
            w_.LastDarkSubstituted = false;
            darkLine_ += r.row + u'\t' + basic::FormatSingle(*dark) + u'\t';
            return;
        }
        // A reading that is no number, or that no single-precision value
        // holds, counts as a dark reading not received: the row's wells keep
        // the run's last dark value, their current values are marked
        // doubtful, and the line keeps the text as it came.
        w_.LastDarkSubstituted = true;
        if (!substitutedDarkRows_.contains(QString(r.row)))
            substitutedDarkRows_ << QString(r.row);
        darkLine_ += r.row + u'\t' + value + u'\t';
        modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, the dark reading of row ") +
                         r.row + QStringLiteral(" in run #") + basic::Str(run_) +
                         QStringLiteral(" cannot be used: ") + value +
                         QStringLiteral("; the row's wells keep the dark value") +
                         basic::Str(w_.LastDarkCurrent));
        return;
    }
    if (r.row < u'A' || r.row > u'H') {
        unplaceable(payload);
        return;
    }
    if (!dataAreasReady_) {
        beforeDataAreas(payload);
        return;
    }
    if (outsideTheTable((r.row.unicode() - u'A') * 12 + *column - 1, r.well, payload))
        return;
    const bool phaseTag = r.tag >= u'A' && r.tag <= u'C';
    if (!(phaseTag || (w_.KineticMode && r.tag == u'k'))) {
        unplaceable(payload);
        return;
    }
    const bool sameWell = w_.LastWell.isEmpty() || r.well == w_.LastWell;
    if (w_.KineticMode && sameWell &&
        nextPoint_ > static_cast<std::size_t>(std::max(w_.KineticPointCount, 0))) {
        unplaceable(payload);
        return;
    }

    wellBegun((r.row.unicode() - u'A') * 12 + *column - 1);
    const QString readings = r.measurements + u';';
    const std::size_t phase =
        w_.KineticMode ? 0 : static_cast<std::size_t>(r.tag.unicode() - 'A' + 1);
    const std::size_t slot = r.sensor == u'P' ? 2 : 1;
    if (w_.LastWell.isEmpty()) {
        w_.LastWell = r.well;
        nextPoint_ = 1;
        w_.KineticReports[1].TimeStamp.clear();
        lastWellWritten_ = false;
    }
    if (r.well != w_.LastWell) {
        // The well before is complete (handed over already when a dark
        // reading came between).
        if (!lastWellWritten_) {
            handOverWell();
            if (!alive_)
                return;
        }
        if (!w_.KineticMode) {
            for (auto& entries : w_.WellReports)
                for (frmLumiTerm::WellReportFields& fields : entries)
                    fields = {};
            w_.WellReports[phase][slot] = {readings, shown + u';'};
        } else {
            w_.KineticReports[1] = {readings, shown};
            nextPoint_ = 2;
            w_.KineticReports[2].TimeStamp.clear();
            if (reportCount_ != referenceCount_) {
                if (referenceCount_ == 0) {
                    referenceCount_ = reportCount_;
                } else {
                    modLog::LogError(QStringLiteral("In frmLumiTerm:cmdStart, the well before ") +
                                     r.well + QStringLiteral(" saw only") +
                                     basic::Str(reportCount_) +
                                     QStringLiteral(" #reports.  The preceding well saw") +
                                     basic::Str(referenceCount_) + QStringLiteral(" #reports."));
                    w_.StatusLineWarning(w_.sSomeDataDiscarded);
                }
            }
            reportCount_ = 1;
        }
        w_.LastWell = r.well;
        lastWellWritten_ = false;
        wellPayloads_ << payload;
        return;
    }
    if (lastWellWritten_) {
        // More of a well already handed over: collected afresh, and handed
        // over again (the writer logs what it cannot place again).
        for (auto& entries : w_.WellReports)
            for (frmLumiTerm::WellReportFields& fields : entries)
                fields = {};
        nextPoint_ = 1;
        w_.KineticReports[1].TimeStamp.clear();
        lastWellWritten_ = false;
    }
    wellPayloads_ << payload;
    if (!w_.KineticMode) {
        frmLumiTerm::WellReportFields& fields = w_.WellReports[phase][slot];
        fields.Readings += readings;
        fields.TimeStamp += shown + u';';
    } else {
        w_.KineticReports[nextPoint_] = {readings, shown};
        ++nextPoint_;
        w_.KineticReports[nextPoint_].TimeStamp.clear();
        ++reportCount_;
    }
}

bool ProtocolRuns::outsideTheTable(int position, const QString& well, const QString& payload) {
    if (inputs_.selected[static_cast<std::size_t>(position)])
        return false;
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, well ") + well +
                     QStringLiteral(" of run #") + basic::Str(run_) +
                     QStringLiteral(" is not in the run's association table; report not "
                                    "written: ") +
                     payload);
    return true;
}

void ProtocolRuns::wellBegun(int position) {
    const auto p = static_cast<std::size_t>(position);
    if (reported_.test(p))
        return;
    reported_.set(p);
    if (position < furthestReported_) {
        const QString well = QChar(u'A' + position / 12) +
                             QStringLiteral("%1").arg(position % 12 + 1, 2, 10, QLatin1Char('0'));
        modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, well ") + well +
                         QStringLiteral(" of run #") + basic::Str(run_) +
                         QStringLiteral(" came late, after a later well of the run; its values "
                                        "are written"));
        return;
    }
    furthestReported_ = position;
}

void ProtocolRuns::passedWithoutValue(int before) {
    for (int position = 0; position < before; ++position) {
        const auto p = static_cast<std::size_t>(position);
        if (reported_.test(p) || loggedAsPassed_.test(p) || !inputs_.selected[p])
            continue;
        loggedAsPassed_.set(p);
        passedWithoutValue_ = true;
        const QString well = QChar(u'A' + position / 12) +
                             QStringLiteral("%1").arg(position % 12 + 1, 2, 10, QLatin1Char('0'));
        modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, well ") + well +
                         QStringLiteral(" of run #") + basic::Str(run_) +
                         QStringLiteral(" is selected but the luminometer reported no value "
                                        "for it"));
    }
}

void ProtocolRuns::handOverWell() {
    handedWells_.emplace_back(w_.LastWell, wellPayloads_);
    wellPayloads_.clear();
    lastWellWritten_ = true;
    if (officeLostNow()) {
        modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, well ") + w_.LastWell +
                         QStringLiteral(" of run #") + basic::Str(run_) +
                         QStringLiteral(" not written, the spreadsheet application has ended: ") +
                         handedWells_.back().second.join(QStringLiteral("; ")));
        return;
    }
    w_.HandLastWellToWriter();
    officeLostNow();
}

bool ProtocolRuns::officeLostNow() {
    if (officeLost_)
        return true;
    if (!frmLumiTerm::OfficeLost())
        return false;
    officeLost_ = true;
    // The wells handed over before: whatever the workbook had of them is
    // lost with it.
    for (const auto& [well, payloads] : handedWells_)
        modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, well ") + well +
                         QStringLiteral(" of run #") + basic::Str(run_) +
                         QStringLiteral(" is lost from the workbook with the spreadsheet "
                                        "application: ") +
                         payloads.join(QStringLiteral("; ")));
    return true;
}

void ProtocolRuns::endForLostOffice() {
    w_.RunEndedAbnormally = true;
    w_.CancelRequested = true;
    // The failures of the run's writes were the office's end: the one
    // message below says so in plain words.
    w_.HeldWellErrorPrompt.clear();
    w_.HeldWellErrorTitle.clear();
    w_.HeldWellErrorCount = 0;
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, run #") + basic::Str(run_) +
                     QStringLiteral(": the spreadsheet application has ended; the program ends"));
    ui::MsgBox(w_.sSpreadsheetApplicationEnded + u' ' +
                   QDir::toNativeSeparators(modLog::LogPath),
               ui::vbOKOnly | ui::vbCritical, w_.sRunAbandoned);
    modXlate::ExcelHasBeenClosed();
}

void ProtocolRuns::statusReport(const QString& payload) {
    w_.iWasOK = StatusReports;
    const modQlon::StatusReport s = modQlon::StatusReport::Parse(payload);
    if (!s.instrument || !s.request) {
        // Read as 0, a broken digit could end a running run as complete.
        modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, ignored a status report "
                                        "without readable status digits: ") +
                         payload);
        return;
    }
    w_.ShowInstrumentStatusText(payload);
    if (s.result == u'F') {
        if (noInjection_) {
            w_.StatusLineWarning(w_.sNonInjectionProtocolRunningWithoutMicroplate);
        } else if (!stopSentAt_) {
            // Injecting into the tray is no run: the protocol ends here.
            w_.StatusLineError(w_.sNoStartInjectionProtocolWithoutMicroplate);
            w_.RunEndedAbnormally = true;
            stopTheRun();
        }
    }
    const int request = *s.request;
    const int instrument = *s.instrument;
    const QString shown = w_.lblK731InstrumentStatusString->text();
    if ((request == 0 && (instrument == 0 || instrument == 4)) ||
        (request == 1 && instrument == 4)) {
        if (!stopFlag_)
            w_.StatusLineInfo(w_.sDataCollectionForRun + basic::Str(run_) + u' ' +
                              w_.sCollectionIsComplete);
    } else if (request == 0 && instrument == 3) {
        end_ = RunEnd::Complete;
    } else if (request == 0 || request == 1) {
        // Running, or a state the run loop does not act on.
    } else if (request == 9) {
        end_ = RunEnd::Failed;
        if (!stopFlag_) {
            modLog::LogError(QStringLiteral("in frmLumiTerm:cmdStart, run #") + basic::Str(run_) +
                             QStringLiteral(" failed; ") + shown);
            w_.StatusLineError(w_.sRunNumber + u' ' + basic::Str(run_) + u' ' + w_.sFailed);
            w_.RunEndedAbnormally = true;
        }
    } else {
        end_ = RunEnd::Cancelled;
        modLog::LogError(QStringLiteral("in frmLumiTerm:cmdStart, run #") + basic::Str(run_) +
                         QStringLiteral(" cancelled; ") + shown);
        w_.StatusLineError(w_.sRunNumber + u' ' + basic::Str(run_) + u' ' + w_.sCancelled);
        w_.RunEndedAbnormally = true;
    }
}

void ProtocolRuns::stepCounts(const QString& payload) {
    w_.iWasOK = StepCounts;
    if (stepCountsAwaited_ > 0)
        --stepCountsAwaited_;
    const modQlon::StepCountReport counts = modQlon::StepCountReport::Parse(payload);
    if (!counts.tray || !counts.head) {
        modLog::LogError(PlacementFailure + payload);
        return;
    }
    QString& pending = modQlon::PendingStepCounts;
    if (!pending.isEmpty()) {
        const qsizetype tab1 = pending.indexOf(u'\t', 5);
        const qsizetype tab2 = tab1 < 0 ? -1 : pending.indexOf(u'\t', tab1 + 1);
        const qsizetype tab3 = tab2 < 0 ? -1 : pending.indexOf(u'\t', tab2 + 1);
        if (tab3 >= 0 &&
            basic::Val(pending.mid(tab1 + 1, tab2 - tab1 - 1)) ==
                static_cast<double>(*counts.tray) &&
            basic::Val(pending.mid(tab2 + 1, tab3 - tab2 - 1)) ==
                static_cast<double>(*counts.head)) {
            const auto times = static_cast<std::int64_t>(basic::Val(pending.mid(tab3 + 1)));
            pending = pending.left(tab3 + 1) + QString::number(times + 1);
            return;
        }
        if (modQlon::StepCountsFile.isOpen())
            modQlon::StepCountsFile.printLine(pending);
    }
    pending = basic::GeneralDate(w_.RunStartTime) + u'\t' + QString::number(*counts.tray) + u'\t' +
              QString::number(*counts.head) + QStringLiteral("\t1");
}

void ProtocolRuns::checkpointNotice(const QString& payload) {
    w_.iWasOK = CheckpointNotices;
    const modQlon::CheckpointNotice notice = modQlon::CheckpointNotice::Parse(payload);
    if (!notice.recipeEnds) {
        abandon(QStringLiteral("in frmLumiTerm:Start, run abandoned because we cannot find recipe "
                               "name terminator in the luminometer's completion report: "),
                payload);
        return;
    }
    const QChar letter = notice.letter;
    if (letter == u'1' || letter == u'2') {
        // Marking a pump asks the instrument for its parameters, which would
        // take the run's reports off the line: done once the run has ended.
        const auto pump = static_cast<std::int16_t>(letter.unicode() - u'0');
        if (std::find(pumpsInitialised_.begin(), pumpsInitialised_.end(), pump) ==
            pumpsInitialised_.end())
            pumpsInitialised_.push_back(pump);
    } else if (letter == u'T' || letter == u'H') {
        modQlon::SendFrame(modQlon::Command::GetStepCounts, QStringLiteral("g"));
        ++stepCountsAwaited_;
    } else if (letter == u'p') {
        modQlon::SendFrame(modQlon::Command::SendStatus, QStringLiteral("p"));
    } else if (letter == u'q') {
        if (w_.CancelRequested && !stopFlag_) {
            modQlon::CancelRecipe();
            cancelledAtOperatorsRequest();
        }
    } else if (letter == u'd') {
        if (!dataAreasReady_) {
            beforeDataAreas(payload);
            return;
        }
        const modQlon::WellDataReport label = modQlon::WellDataReport::Parse(notice.well);
        if (const std::optional<int> column = label.column();
            column && *column >= 1 && *column <= 12 && label.row >= u'A' && label.row <= u'H') {
            const int position = (label.row.unicode() - u'A') * 12 + *column - 1;
            if (outsideTheTable(position, notice.well, payload))
                return;
            wellBegun(position);
        }
        w_.LastWell = notice.well;
        handOverWell();
    } else if (letter == u'i' || letter == u'x') {
        // Nothing to do.
    } else {
        w_.StatusLineDebug(QStringLiteral("Checkpoint ") + letter + QStringLiteral(" in recipe: ") +
                           notice.recipe + QStringLiteral(" at well: ") + notice.well);
    }
}

void ProtocolRuns::rememberFailure() {
    const RunTimeError error = RunTimeError::Current();
    if (!failure_) {
        failure_ = error;
        failedAt_ = alive_ ? w_.iWasOK : 0;
        return;
    }
    // A step that fails again is logged and skipped.
    modLog::LogError(QStringLiteral("in frmLumiTerm:JustOneProtocol, after iWasOK =") +
                     basic::Str(alive_ ? w_.iWasOK : 0) + QStringLiteral(", Error #") +
                     basic::Str(error.number) + QStringLiteral("; ") + error.description);
}

void ProtocolRuns::step(const std::function<void()>& action) {
    if (!alive_)
        return;
    try {
        action();
    } catch (...) {
        rememberFailure();
    }
}

void ProtocolRuns::endOfRun() {
    w_.iWasOK = EndOfRun;
    const bool complete =
        end_ == RunEnd::Complete && !w_.RunEndedAbnormally && dataAreasReady_;
    if (officeLostNow()) {
        endOfRunWithoutOffice();
        return;
    }
    // The well being collected, unless already written; a complete run then
    // fills the wells after it.
    step([this] {
        if (!w_.LastWell.isEmpty() && !lastWellWritten_)
            handOverWell();
    });
    if (complete)
        step([this] {
            w_.EndOfPlatePass = true;
            try {
                w_.HandLastWellToWriter();
            } catch (...) {
                w_.EndOfPlatePass = false;
                throw;
            }
            w_.EndOfPlatePass = false;
        });
    if (officeLostNow()) {
        endOfRunWithoutOffice();
        return;
    }
    // A run with a well the workbook did not receive is no success, however
    // it ended.
    if (complete && !stopFlag_ && w_.WellsNotWritten == wellsNotWrittenAtStart_)
        w_.StatusLineInfo(w_.sPlateCompletedRunNumber + basic::Str(run_) + u' ' +
                          w_.sCompletedSuccessfully);
    step([this] {
        w_.iWasOK = EndOfRun;
        endTime_ = basic::Clock::Now();
        w_.prgRunProgress->setValue(w_.prgRunProgress->maximum());
        modQlon::FlushInput();
    });
    step([this] {
        if (!darkLine_.isEmpty() && modQlon::DarkCurrentsFile.isOpen())
            modQlon::DarkCurrentsFile.printLine(basic::GeneralDate(w_.RunStartTime) + u'\t' +
                                                darkLine_);
    });
    const bool lockedOut = frmAdvancedUserOptions::Instance().UserLockedOut();
    if (lockedOut)
        step([this] {
            w_.iWasOK = LockedOutAtEnd;
            modExcel::EndBusy();
            modExcel::SetExcelWindowState(static_cast<std::int16_t>(excel::xlNormal));
            DoEvents();
        });
    step([this] {
        w_.iWasOK = EndOfRunMacro;
        modExcel::RunNamedHook(QStringLiteral("AtEndOfRun"));
        DoEvents();
        modExcel::BeginBusy();
    });
    step([this] { w_.MoveDataStoragePointers(); });
    step([this, lockedOut] {
        w_.iWasOK = AccessAtEnd;
        DoEvents();
        if (!lockedOut)
            modExcel::EndBusy();
    });
    // The pumps the instrument initialised in this run, failed or not.
    step([this] {
        for (std::int16_t pump : pumpsInitialised_)
            modK731::MarkPumpInitialized(pump);
        pumpsInitialised_.clear();
    });
    // A complete run passed every well, any other the wells before the
    // furthest one reported; the operator hears once of the selected wells
    // that got no value.
    passedWithoutValue(complete ? 96 : furthestReported_);
    if (passedWithoutValue_)
        w_.StatusLineWarning(w_.sSomeDataDiscarded);
    warnOfSubstitutedDarkReadings();
    // The well values or writes that failed during the run, logged as they
    // happened: their one box, now that the instrument is done.
    step([this] { w_.ShowHeldWellErrors(); });
}

// The end of a run whose workbook is gone: the well being collected into
// the event log, the instrument's files and pumps as ever.
void ProtocolRuns::endOfRunWithoutOffice() {
    step([this] {
        if (!w_.LastWell.isEmpty() && !lastWellWritten_)
            handOverWell();
    });
    passedWithoutValue(furthestReported_);
    step([this] {
        endTime_ = basic::Clock::Now();
        w_.prgRunProgress->setValue(w_.prgRunProgress->maximum());
        modQlon::FlushInput();
    });
    step([this] {
        if (!darkLine_.isEmpty() && modQlon::DarkCurrentsFile.isOpen())
            modQlon::DarkCurrentsFile.printLine(basic::GeneralDate(w_.RunStartTime) + u'\t' +
                                                darkLine_);
    });
    step([this] {
        for (std::int16_t pump : pumpsInitialised_)
            modK731::MarkPumpInitialized(pump);
        pumpsInitialised_.clear();
    });
}

// On a dim plate every current value may be yellow already: the rows whose
// values rest on a substitute dark reading are named once, after the run.
void ProtocolRuns::warnOfSubstitutedDarkReadings() {
    if (substitutedDarkRows_.isEmpty())
        return;
    const bool one = substitutedDarkRows_.size() == 1;
    const QString rows = substitutedDarkRows_.join(QStringLiteral(", "));
    w_.StatusLineWarning(QString(one ? w_.sDarkReadingUnusable : w_.sDarkReadingsUnusable)
                             .replace(QLatin1String("%1"), rows));
}

bool ProtocolRuns::betweenRuns() {
    const frmNewOptions& e = frmNewOptions::Instance();
    w_.iWasOK = BetweenRuns;
    w_.prgRunProgress->setValue(0);
    while (SecondsSince(endTime_) < e.updDelayBetweenRuns->Value()) {
        w_.StatusLineInfo(w_.sWaitingThroughInterRunDelay + u' ' +
                          e.txtShowDelayBetweenRuns->text() + w_.sInterRunDelayOfSeconds);
        modQlon::WaitSeconds(1.0F);
        if (!alive_)
            return false;
        if (w_.CancelRequested) {
            w_.iWasOK = CancelBetweenRuns;
            w_.StatusLineInfo(w_.sRuns + basic::Str(run_ + 1) + u' ' + w_.sLaterRunsCancelled);
            w_.iWasOK = CancelledBetweenRuns;
            return false;
        }
    }
    return true;
}

} // namespace

bool frmLumiTerm::OfficeLost() {
    return modExcel::ExcelApp && !modExcel::ExcelApp->IsRunning();
}

void frmLumiTerm::RunProtocolOnInstrument(const Preparation::Inputs& inputs) {
    ProtocolRuns(*this, inputs).perform();
}
