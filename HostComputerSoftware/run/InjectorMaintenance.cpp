// The measurement window's injector maintenance and tray eject: the prime,
// reverse-purge and flush runs of the reagent pumps, executed on the
// instrument as short recipes, the loop that follows their reports, the
// auto-sense button and the eject with its lid check. The pumps' initialised
// and primed marks on the instrument (parameter 18) follow every run, so
// that the run start knows what it may inject.

#include "core/RunTimeError.h"
#include "core/modLog.h"
#include "link/modK731.h"
#include "link/modQlon.h"
#include "run/RecipeText.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "runtime/Clock.h"
#include "ui/MsgBox.h"

#include <QPointer>
#include <algorithm>
#include <exception>
#include <vector>

namespace {

// The pumps an injector choice stands for: 1, 2, or 1 then 2.
std::vector<std::int16_t> pumpsOf(std::int16_t chosen) {
    if (chosen == 1 || chosen == 2)
        return {chosen};
    return {1, 2};
}

// The longest run of "busy" answers before an eject.
constexpr double BusyBoundSeconds = 60.0;
// Pause between two status requests while the instrument is busy.
constexpr float BusyPollSeconds = 0.5F;

// The flush counter: one association entry of about 17 s of pumping a cycle.
constexpr int FlushCyclesDefault = 3;
constexpr int FlushCyclesMost = 20;

const QString PumpRunWhat = QStringLiteral("the pump run");

} // namespace

// A pump run whose "Start run!" went unanswered may be pumping all the same:
// it is stopped, and what it still sends is read and ignored. The pumps
// stopped anywhere in their stroke: they are initialised before their next
// use. False when the window went meanwhile.
bool frmLumiTerm::stopUnansweredPumpRun(const QString& procedure, const QString& failure) {
    // The calls below wait for the instrument, and the window can be destroyed meanwhile. The
    // QPointer then turns null, so it is checked after such calls before a member is touched.
    QPointer<frmLumiTerm> alive(this);
    modLog::LogError(QStringLiteral("in frmLumiTerm:") + procedure +
                     QStringLiteral(", run stopped: ") + failure);
    if (!StopUnansweredRun() || !alive)
        return false;
    // What the stopped run has already sent is dropped first, so that the marks' parameter
    // requests do not meet its reports.
    modQlon::FlushInput();
    for (std::int16_t pump : pumpsOf(ChosenInjector)) {
        modK731::MarkPumpNeedsInitialization(pump);
        if (!alive)
            return false;
    }
    modQlon::FlushInput();
    return true;
}

// One instrument operation at a time: while a pump run or an eject waits for
// the instrument, nothing else may start one, clear the association table or
// say goodbye. The flush abort stays as the run leaves it.
class frmLumiTerm::InstrumentOperation {
public:
    // Saves the enabled state of each listed control, then disables it. cmdDoneFlushingInjectors
    // is not among them, because it must take the operator's abort while a flush runs.
    explicit InstrumentOperation(frmLumiTerm& window)
        : window_(&window), wasRunInProgress_(modQlon::RunInProgress) {
        // Start keeps its colour when merely disabled: it goes grey as a
        // disabled Start does elsewhere.
        startWasEnabled_ = window.cmdStartCancel->isEnabled();
        if (startWasEnabled_)
            window.cmdStartCancelConfigure(QStringLiteral("Disable"));
        std::vector<QPushButton*> controls = {window.cmdEjectTray,
                                              window.cmdAutoSenseInjectors,
                                              window.cmdPrimeInjector,
                                              window.cmdReversePurgeInjector,
                                              window.cmdFlushInjector,
                                              window.cmdPrimeInjectorsOnce,
                                              window.cmdDonePrimingInjectors,
                                              window.cmdBeginFlushingInjectors};
        for (auto* buttons : {&window.cmdPrimeInjectors, &window.cmdReversePurgeInjectors,
                              &window.cmdFlushInjectors})
            for (int i = 1; i <= 3; ++i)
                controls.push_back((*buttons)[i]);
        for (QPushButton* control : controls) {
            saved_.push_back({control, control->isEnabled()});
            control->setEnabled(false);
        }
        modQlon::RunInProgress = true;
    }
    ~InstrumentOperation() {
        // The flag does not belong to the window and goes back even when the window is gone. The
        // previous value is put back instead of false, so an operation inside another one does not
        // end the outer one's mark.
        modQlon::RunInProgress = wasRunInProgress_;
        if (!window_)
            return;
        // This overrides whatever the run did to these controls: cmdBeginFlushingInjectors,
        // disabled by its handler, is enabled again here because it was so at the click. The
        // controls belong to the window, hence the check above.
        for (const auto& [control, enabled] : saved_)
            control->setEnabled(enabled);
        if (startWasEnabled_)
            window_->cmdStartCancelConfigure(QStringLiteral("Enable"));
    }
    InstrumentOperation(const InstrumentOperation&) = delete;
    InstrumentOperation& operator=(const InstrumentOperation&) = delete;

private:
    QPointer<frmLumiTerm> window_;
    bool wasRunInProgress_;
    bool startWasEnabled_ = false;
    std::vector<std::pair<QPushButton*, bool>> saved_;
};

void frmLumiTerm::connectInjectorMaintenance() {
    // The minimum of 3 holds while the operator chooses; a running flush lowers it to 1 so that
    // the counter can count down.
    updNumberOfFlushCycles->setRange(FlushCyclesDefault, FlushCyclesMost);
    updNumberOfFlushCycles->setValue(FlushCyclesDefault);
    connect(cmdEjectTray, &QPushButton::clicked, this, [this] { cmdEjectTray_Click(); });
    connect(cmdAutoSenseInjectors, &QPushButton::clicked, this,
            [this] { cmdAutoSenseInjectors_Click(); });
    for (int i = 1; i <= 3; ++i) {
        connect(cmdPrimeInjectors[i], &QPushButton::clicked, this,
                [this, i] { cmdPrimeInjectors_Click(i); });
        connect(cmdReversePurgeInjectors[i], &QPushButton::clicked, this,
                [this, i] { cmdReversePurgeInjectors_Click(i); });
        connect(cmdFlushInjectors[i], &QPushButton::clicked, this,
                [this, i] { cmdFlushInjectors_Click(i); });
    }
    connect(cmdPrimeInjector, &QPushButton::clicked, this, [this] { cmdPrimeInjector_Click(); });
    connect(cmdReversePurgeInjector, &QPushButton::clicked, this,
            [this] { cmdReversePurgeInjector_Click(); });
    connect(cmdFlushInjector, &QPushButton::clicked, this, [this] { cmdFlushInjector_Click(); });
    connect(cmdPrimeInjectorsOnce, &QPushButton::clicked, this,
            [this] { cmdPrimeInjectorsOnce_Click(); });
    connect(cmdDonePrimingInjectors, &QPushButton::clicked, this,
            [this] { cmdDonePrimingInjectors_Click(); });
    connect(cmdBeginFlushingInjectors, &QPushButton::clicked, this,
            [this] { cmdBeginFlushingInjectors_Click(); });
    connect(cmdDoneFlushingInjectors, &QPushButton::clicked, this,
            [this] { cmdDoneFlushingInjectors_Click(); });
}

// ---- Tray ------------------------------------------------------------------------------

void frmLumiTerm::cmdEjectTray_Click() {
    QPointer<frmLumiTerm> alive(this);
    if (!ConnectToAlderaAndShowPumpMaintenance(true) || !alive)
        return;
    InstrumentOperation operation(*this);
    StatusLineInfo(QStringLiteral(" "));
    EjectTheTray();
}

bool frmLumiTerm::EjectTheTray() {
    // True only when the tray is already out or the eject gave no error; a window that went
    // meanwhile also gives false. The pump runs begin with this, through SetupBeforeInjectorOps.
    QPointer<frmLumiTerm> alive(this);
    if (!ConnectToAlderaAndShowPumpMaintenance(true) || !alive)
        return false;

    // A moving instrument is waited for, but not for ever.
    const std::int64_t start = basic::Clock::ElapsedMilliseconds();
    // Status 4 is the busy answer. The time is checked between requests, so with a pause of 0.5 s
    // there are at most about 120 requests before the wait is given up.
    while (modQlon::HowAreYou() == 4) {
        if (!alive)
            return false;
        if (basic::Clock::ElapsedMilliseconds() - start >= BusyBoundSeconds * 1000.0) {
            modLog::LogError(QStringLiteral(
                "in frmLumiTerm:EjectTheTray, the luminometer stayed busy for 60 seconds"));
            StatusLineError(sEjectingTheTray);
            return false;
        }
        modQlon::WaitSeconds(BusyPollSeconds);
    }
    if (!alive)
        return false;
    // Idle with the tray out: every run ends so; nothing to do.
    if (modQlon::HowAreYou() == 3)
        return true;
    if (!alive)
        return false;

    QString word;
    const QString peekError = modQlon::Peek(QStringLiteral("0F160"), word);
    if (!alive)
        return false;
    if (!peekError.isEmpty()) {
        modLog::LogError(
            QStringLiteral("in frmLumiTerm:EjectTheTray, cannot read photointerrupters: ") +
            peekError);
        ui::MsgBox(sCannotReadInterrupters, ui::vbOKOnly | ui::vbExclamation,
                   sErrorDuringEjectTray);
        return false;
    }
    // The lid's two photointerrupters: both bits clear, the lid is open.
    bool readable = false;
    // The first two characters are one byte in hex. FC has both low bits clear and counts as an
    // open lid; FD has one of them set and lets the eject go on.
    const int interrupters = word.left(2).toInt(&readable, 16);
    if (readable && (interrupters & 0x3) == 0) {
        ui::MsgBox(sPleaseCloseTheLid, ui::vbOKOnly | ui::vbExclamation,
                   sCannotEjectTrayWithLidOpen);
        return false;
    }
    const QString ejectError = modQlon::EjectTray();
    if (!alive)
        return false;
    if (!ejectError.isEmpty()) {
        modLog::LogError(QStringLiteral("in frmLumiTerm:EjectTheTray, cannot eject the tray: ") +
                         ejectError);
        StatusLineError(sEjectingTheTray);
        return false;
    }
    return true;
}

// ---- Preparation -----------------------------------------------------------------------

bool frmLumiTerm::SetupBeforeInjectorOps() {
    // Each pump run starts here. The tray goes out first, then the association table is emptied,
    // because the runs only append to it and older entries would stand before theirs. False means
    // that the caller must not start a run.
    QPointer<frmLumiTerm> alive(this);
    if (!EjectTheTray() || !alive)
        return false;
    const QString error = ClearAssociationTable();
    if (!alive)
        return false;
    if (!error.isEmpty()) {
        modLog::LogError(QStringLiteral("in frmLumiTerm:SetupBeforeInjectorOps; ") + error);
        ui::MsgBox(QStringLiteral("Injector setup abandoned."), ui::vbOKOnly,
                   QStringLiteral("Error:"));
        return false;
    }
    StatusLineClear();
    lblK731InstrumentStatusString->setText(QString());
    return true;
}

QString frmLumiTerm::DefinePumpAlsoRecipe(std::int16_t pump) {
    // The recipe is defined even when no pump needs initialising, because each run's association
    // names PumpAlso; it is then just Xx;. With both pumps chosen and only pump 2 in need, it
    // holds pump 2's initialisation and the checkpoint 2, by which PumpRunReports learns that the
    // pump is done.
    QString recipe = QStringLiteral("Xx;");
    for (std::int16_t n : pumpsOf(pump)) {
        if (modK731::PumpNeedsInitialization(n))
            recipe += RecipeText::InitializePump(n) + u' ' +
                      RecipeText::Checkpoint(QChar(u'0' + n)) + u' ';
    }
    return DefineRecipe(RecipeText::Name::PumpAlso, recipe);
}

// The recipes of a pump run for the chosen injector, PumpAlso last. The
// checkpoint follows the definitions for the prime's log.
QString frmLumiTerm::definePumpRecipes(PumpRunKind kind, int& checkpoint) {
    using namespace RecipeText;
    // For a prime, checkpoint is set before each step and stays there when the step fails: 10 or
    // 12 for the strokes of one or both pumps, 15 for PumpOnly, 20 for PumpAlso. The other kinds
    // set only the 20.
    const std::int16_t chosen = ChosenInjector;
    const bool one = chosen == 1 || chosen == 2;
    const QString n = QString::number(chosen);
    QString error;
    switch (kind) {
    case PumpRunKind::Prime: {
        checkpoint = one ? 10 : 12;
        const auto strokes = [&](const QString& volume) {
            return one ? QStringLiteral("PA,%1,%2,6s; PD,%1,%2,10s;").arg(n, volume)
                       : QStringLiteral("PA,1,%1,6s; PA,2,%1,6s; PD,1,%1,10s; PD,2,%1,10s;")
                             .arg(volume);
        };
        error = DefineRecipe(Name::Recipe, strokes(QStringLiteral("300")));
        if (error.isEmpty())
            error = DefineRecipe(Name::Dummy, strokes(QStringLiteral("25")));
        if (!error.isEmpty())
            return error;
        checkpoint = 15;
        // One prime runs Recipe, four times Dummy and Recipe again, so the volumes add up to 300 +
        // 4 x 25 + 300 = 700 for each chosen pump.
        error = DefineRecipe(Name::PumpOnly,
                             QStringLiteral("CRecipe; CDummy; CDummy; CDummy; CDummy; CRecipe;"));
        break;
    }
    case PumpRunKind::ReversePurge:
        error = DefineRecipe(
            Name::PumpOnly,
            one ? QStringLiteral("Pa,%1,350,6s; T1s,1; W1; Xx; Pd,%1,350,2500m; PI,%1,5,2s;").arg(n)
                : QStringLiteral("Pa,1,350,6s; Pa,2,350,6s; T1s,1; W1; Xx; Pd,1,350,2500m; "
                                 "Pd,2,350,2500m; PI,1,5,2s; PI,2,5,2s;"));
        break;
    case PumpRunKind::Flush:
        // One cycle of the flush; the handler enters it in the association once per cycle. The
        // parentheses matter: without them the tail from XF on would be joined to the two-pump
        // text only.
        error = DefineRecipe(
            Name::PumpOnly,
            (one ? QStringLiteral("PA,%1,900,6s; PD,%1,900,2500m;").arg(n)
                 : QStringLiteral("PA,1,900,6s; PA,2,900,6s; PD,1,900,2500m; PD,2,900,2500m;")) +
                QStringLiteral("XF; T250m,1; W1; Xx;"));
        break;
    }
    if (!error.isEmpty())
        return error;
    checkpoint = 20;
    return DefinePumpAlsoRecipe(chosen);
}

// ---- The report loop -------------------------------------------------------------------

frmLumiTerm::PumpRunEnd frmLumiTerm::PumpRunReports(PumpRunKind kind, const QString& successLine,
                                                    const QString& failureLine,
                                                    QString& noReportText) {
    // Handles one frame per turn: BN frames carry checkpoints, B6 frames the status, and others
    // are skipped. Only a status, silence or a vanished window ends the loop. FlushInProgress is
    // read afresh at each cycle report and at a request 9, because the Done button can change it
    // while the loop waits.
    QPointer<frmLumiTerm> alive(this);
    // The bound holds for one frame, not for the whole run: each call of ReceiveFrame gets the
    // full time again.
    const double bound = kind == PumpRunKind::Prime ? PrimeReportBound : PurgeOrFlushReportBound;
    // Pumps whose initialisation the instrument reported; marked once the
    // run is over, as the marks' parameter requests would take the run's
    // reports off the line.
    std::vector<std::int16_t> initialised;
    const auto markInitialised = [&initialised] {
        for (std::int16_t pump : initialised)
            modK731::MarkPumpInitialized(pump);
    };
    for (;;) {
        QString payload;
        const QString type = modQlon::ReceiveFrame(payload, bound);
        if (!alive)
            return PumpRunEnd::Failed;
        // An empty type means that no frame came within the bound. The recipe is cancelled, as the
        // pumps may still be moving, and the text goes back through noReportText, which no other
        // end fills.
        if (type.isEmpty()) {
            modQlon::CancelRecipe();
            noReportText = modQlon::NoAnswerText(PumpRunWhat, bound);
            StatusLineError(failureLine + u' ' + noReportText);
            markInitialised();
            return PumpRunEnd::NoReport;
        }
        if (type == QLatin1String("BN")) {
            // The letter follows the ";" that ends the recipe name.
            const qsizetype semicolon = payload.indexOf(u';', 4);
            // In a payload of four characters followed by PumpAlso;1 the semicolon is at 12 and
            // the letter at 13. A payload that ends before the letter is skipped.
            if (semicolon < 0 || semicolon + 1 >= payload.size())
                continue;
            const QChar letter = payload.at(semicolon + 1);
            const auto reaction = RecipeText::ReactionTo(letter);
            if (reaction == RecipeText::CheckpointReaction::PumpInitialized &&
                (letter == u'1' || letter == u'2')) {
                const auto pump = static_cast<std::int16_t>(letter.unicode() - u'0');
                if (std::find(initialised.begin(), initialised.end(), pump) == initialised.end())
                    initialised.push_back(pump);
            } else if (reaction == RecipeText::CheckpointReaction::FlushCycleDone &&
                       kind == PumpRunKind::Flush) {
                // A cleared FlushInProgress is the operator's abort; the cancel is sent here, at
                // the end of a cycle and not within a stroke. Otherwise the counter steps down:
                // with 5 cycles it goes 4, 3, 2, 1 and the fifth report leaves it at the minimum
                // of 1.
                if (!FlushInProgress)
                    modQlon::CancelRecipe();
                else if (updNumberOfFlushCycles->value() > updNumberOfFlushCycles->minimum())
                    updNumberOfFlushCycles->setValue(updNumberOfFlushCycles->value() - 1);
            }
            continue;
        }
        if (type != QLatin1String("B6"))
            continue;
        // The first character is the instrument's state and the third the request's; a missing
        // character or one that is no hex digit becomes -1.
        const int instrument =
            payload.size() >= 1 ? modQlon::HexDigit(payload.at(0)).value_or(-1) : -1;
        const int request =
            payload.size() >= 3 ? modQlon::HexDigit(payload.at(2)).value_or(-1) : -1;
        if (instrument < 0 || request < 0) {
            // Read as 0, a broken digit beside INSTRUMENT 3 would end the run
            // as completed.
            modLog::LogError(
                QStringLiteral("in frmLumiTerm:PumpRunReports, ignored a status report "
                               "without readable status digits: ") +
                payload);
            continue;
        }
        // Must come before the checks below, as the failure line takes its text from this label.
        ShowInstrumentStatusText(payload);
        // Request 0 alone is not the end: with instrument state 2, say, the loop goes on until
        // state 3, idle with the tray out, is reported.
        if (request == 0 && instrument == 3) {
            StatusLineInfo(successLine);
            markInitialised();
            return PumpRunEnd::Completed;
        }
        if (request == 0 || request == 1)
            continue;
        // Request 9 after the operator's abort is the outcome of the cancel sent above and counts
        // as Completed. While FlushInProgress is still set, the operator asked for no end and the
        // run counts as Failed. A prime or purge takes a 9 like any other failure.
        if (request == 9 && kind == PumpRunKind::Flush) {
            markInitialised();
            if (!FlushInProgress) {
                lblK731InstrumentStatusString->setText(QString());
                StatusLineInfo(sFlushingTerminated);
                return PumpRunEnd::Completed;
            }
            StatusLineError(sFlushingAbandonedStatus + u' ' + payload.at(0));
            return PumpRunEnd::Failed;
        }
        StatusLineError(failureLine + u' ' + lblK731InstrumentStatusString->text());
        markInitialised();
        return PumpRunEnd::Failed;
    }
}

// ---- Prime -----------------------------------------------------------------------------

void frmLumiTerm::cmdPrimeInjectors_Click(int Index) {
    // Only picks the injector and opens the panel; cmdPrimeInjectorsOnce starts the run.
    // ChosenInjector is what the recipes and the pump marks go by from then on.
    ChosenInjector = static_cast<std::int16_t>(Index);
    fraPrimeInjectors->setVisible(true);
    cmdPrimeInjectorsOnce->setEnabled(true);
    cmdDonePrimingInjectors->setEnabled(true);
}

void frmLumiTerm::cmdPrimeInjector_Click() {
    cmdPrimeInjectors_Click(1);
}

void frmLumiTerm::cmdDonePrimingInjectors_Click() {
    fraPrimeInjectors->setVisible(false);
}

void frmLumiTerm::cmdPrimeInjectorsOnce_Click() {
    // The run goes through fixed steps: tray and table, recipes, association, the operator's
    // message, start, reports, marks. A step that fails fills error, which makes the later ones
    // pass by, and the end of the method logs it with the checkpoint. checkpoint, error and logged
    // stand outside the try block because they are needed in its handler or after it.
    QPointer<frmLumiTerm> alive(this);
    InstrumentOperation operation(*this);
    if (!SetupBeforeInjectorOps() || !alive)
        return;
    int checkpoint = 0;
    QString error;
    QString logged;
    try {
        cmdPrimeInjectorsOnce->setEnabled(false);
        cmdDonePrimingInjectors->setEnabled(false);
        checkpoint = 5;
        error = definePumpRecipes(PumpRunKind::Prime, checkpoint);
        if (error.isEmpty() && alive) {
            checkpoint = 25;
            // PumpAlso stands first, so that pumps in need are initialised before PumpOnly moves
            // them.
            error = AppendToAssociation(QStringLiteral("A0PumpAlso; A0PumpOnly;"));
        }
        if (!alive)
            return;
        if (error.isEmpty()) {
            ui::MsgBox(sPrimeIntoWasteContainer, ui::vbOKOnly | ui::vbExclamation);
            if (!alive)
                return;
            checkpoint = 30;
            bool unanswered = false;
            // unanswered tells a start without any answer from one that failed otherwise. Only the
            // former may have set the pumps going, so only then is the run stopped; error stays
            // filled and leads to the message at the end.
            error = StartRun(&unanswered);
            if (!alive)
                return;
            if (!error.isEmpty() && unanswered &&
                !stopUnansweredPumpRun(QStringLiteral("cmdPrimeInjectorsOnce_Click"), error))
                return;
        }
        if (!alive)
            return;
        if (error.isEmpty()) {
            checkpoint = 40;
            const PumpRunEnd end =
                PumpRunReports(PumpRunKind::Prime, sPrimingCompleted, sPrimingCancelled, error);
            if (!alive)
                return;
            // Silence has filled error and falls through to the log and the box. After the other
            // ends, late frames are given a second to arrive and are dropped before the marks use
            // the line.
            if (end != PumpRunEnd::NoReport) {
                modQlon::WaitSeconds(1.0F);
                modQlon::FlushInput();
                if (!alive)
                    return;
                // Only a completed run marks the pumps as primed. A failed one adds no such mark
                // and shows its reason on the status line alone.
                if (end == PumpRunEnd::Completed)
                    for (std::int16_t pump : pumpsOf(ChosenInjector))
                        modK731::MarkPumpPrimed(pump);
                modQlon::FlushInput();
                cmdPrimeInjectorsOnce->setEnabled(true);
                cmdDonePrimingInjectors->setEnabled(true);
                return;
            }
        }
        logged = QStringLiteral("; ") + error;
    } catch (const std::exception&) {
        const RunTimeError failure = RunTimeError::Current();
        logged = QStringLiteral("; Error #") + basic::Str(failure.number) + QStringLiteral(": ") +
                 failure.description;
    }
    if (!alive)
        return;
    // The checkpoint names the step that was under way: 25 the association, 30 the start, 40 the
    // reports.
    modLog::LogError(QStringLiteral("in frmLumiTerm:cmdPrimeInjectorsOnce_Click, after iWasOK =") +
                     basic::Str(checkpoint) + logged);
    ui::MsgBox(sErrorDuringPriming, ui::vbOKOnly, sPrimingAbandoned);
    if (!alive)
        return;
    cmdPrimeInjectorsOnce->setEnabled(true);
    cmdDonePrimingInjectors->setEnabled(true);
    fraPrimeInjectors->setVisible(false);
}

// ---- Reverse purge ---------------------------------------------------------------------

void frmLumiTerm::cmdReversePurgeInjectors_Click(int Index) {
    QPointer<frmLumiTerm> alive(this);
    InstrumentOperation operation(*this);
    ChosenInjector = static_cast<std::int16_t>(Index);
    if (!SetupBeforeInjectorOps() || !alive)
        return;
    for (int i = 1; i <= 3; ++i)
        cmdReversePurgeInjectors[i]->setEnabled(false);
    int checkpoint = 0;
    QString error = definePumpRecipes(PumpRunKind::ReversePurge, checkpoint);
    if (error.isEmpty() && alive)
        error = AppendToAssociation(QStringLiteral("X0PumpAlso; X0PumpOnly;"));
    if (!alive)
        return;
    if (error.isEmpty()) {
        // The mark goes before the start, so the pumps count as not primed even when the run
        // breaks off halfway.
        for (std::int16_t pump : pumpsOf(ChosenInjector))
            modK731::MarkPumpNotPrimed(pump);
        if (!alive)
            return;
        bool unanswered = false;
        error = StartRun(&unanswered);
        if (!alive)
            return;
        if (!error.isEmpty() && unanswered &&
            !stopUnansweredPumpRun(QStringLiteral("cmdReversePurgeInjectors_Click"), error))
            return;
    }
    if (!alive)
        return;
    if (error.isEmpty()) {
        // error receives a text only when no report came, and then the box and the log follow. A
        // failure reported by the instrument leaves error empty and shows on the status line only.
        const PumpRunEnd end = PumpRunReports(PumpRunKind::ReversePurge, sReversePurgeCompleted,
                                              sReversePurgeCancelled, error);
        if (!alive)
            return;
        if (end != PumpRunEnd::NoReport) {
            modQlon::WaitSeconds(1.0F);
            modQlon::FlushInput();
        }
    }
    if (!alive)
        return;
    if (!error.isEmpty()) {
        ui::MsgBox(sErrorDuringReversePurge, ui::vbOKOnly, sReversePurgeAbandoned);
        modLog::LogError(QStringLiteral("in frmLumiTerm:cmdReversePurgeInjectors_Click; ") + error);
    }
    if (!alive)
        return;
    for (int i = 1; i <= 3; ++i)
        cmdReversePurgeInjectors[i]->setEnabled(true);
}

void frmLumiTerm::cmdReversePurgeInjector_Click() {
    QPointer<frmLumiTerm> alive(this);
    // The lock inside the call below finds these three already disabled and puts them back that
    // way, so they have to be enabled here afterwards.
    for (QPushButton* button : {cmdReversePurgeInjector, cmdFlushInjector, cmdPrimeInjector})
        button->setEnabled(false);
    cmdReversePurgeInjectors_Click(1);
    if (!alive)
        return;
    for (QPushButton* button : {cmdReversePurgeInjector, cmdFlushInjector, cmdPrimeInjector})
        button->setEnabled(true);
}

// ---- Flush -----------------------------------------------------------------------------

void frmLumiTerm::cmdFlushInjectors_Click(int Index) {
    ChosenInjector = static_cast<std::int16_t>(Index);
    fraFlushInjectors->setVisible(true);
    // The last flush may have left the minimum at 1 and the value elsewhere. Raising the minimum
    // and then setting the value brings both back to 3.
    updNumberOfFlushCycles->setMinimum(FlushCyclesDefault);
    updNumberOfFlushCycles->setValue(FlushCyclesDefault);
    // A flush that failed leaves this set, and the Done button would then take a click as an abort
    // instead of closing the panel.
    FlushInProgress = false;
    cmdBeginFlushingInjectors->setEnabled(true);
    cmdDoneFlushingInjectors->setText(sExitWindow);
    cmdDoneFlushingInjectors->setEnabled(true);
}

void frmLumiTerm::cmdFlushInjector_Click() {
    cmdFlushInjectors_Click(1);
}

void frmLumiTerm::cmdDoneFlushingInjectors_Click() {
    // The button has two uses. During a flush it only clears the flag: PumpRunReports sees that at
    // the next cycle report, sends the cancel and ends the run when the instrument reports request
    // 9. Otherwise it closes the panel.
    if (FlushInProgress) {
        // The run sends the cancel at its next cycle's end.
        cmdDoneFlushingInjectors->setEnabled(false);
        FlushInProgress = false;
        return;
    }
    StatusLineInfo(sFlushingCompleted);
    fraFlushInjectors->setVisible(false);
}

void frmLumiTerm::cmdBeginFlushingInjectors_Click() {
    QPointer<frmLumiTerm> alive(this);
    InstrumentOperation operation(*this);
    if (!SetupBeforeInjectorOps() || !alive)
        return;
    cmdBeginFlushingInjectors->setEnabled(false);
    cmdDoneFlushingInjectors->setText(sAbortFlush);
    int checkpoint = 0;
    QString error = definePumpRecipes(PumpRunKind::Flush, checkpoint);
    if (error.isEmpty() && alive)
        error = AppendToAssociation(QStringLiteral("X0PumpAlso; "));
    // The count is read once, since the counter itself steps down during the run. With 3 cycles
    // the table holds PumpAlso once and PumpOnly three times; the first failed entry ends the
    // loop.
    const int cycles = updNumberOfFlushCycles->value();
    for (int i = 0; i < cycles && error.isEmpty() && alive; ++i)
        error = AppendToAssociation(QStringLiteral("X0PumpOnly; "));
    if (!alive)
        return;
    if (error.isEmpty()) {
        ui::MsgBox(sEmptyWasteContainer, ui::vbOKOnly | ui::vbExclamation);
        if (!alive)
            return;
        for (std::int16_t pump : pumpsOf(ChosenInjector))
            modK731::MarkPumpNotPrimed(pump);
        if (!alive)
            return;
        bool unanswered = false;
        error = StartRun(&unanswered);
        if (!alive)
            return;
        if (!error.isEmpty() && unanswered) {
            // Stopped as a flush that fails: the pumps to be initialised, the
            // tray given to the operator; the box then names the start's
            // failure.
            if (!stopUnansweredPumpRun(QStringLiteral("cmdBeginFlushingInjectors_Click"), error))
                return;
            const QString ejectError = modQlon::EjectTray();
            if (!alive)
                return;
            if (!ejectError.isEmpty())
                ui::MsgBox(ejectError, ui::vbOKOnly, sErrorEjectingTray);
            if (!alive)
                return;
        } else if (error.isEmpty()) {
            // Must be set before the reports are read, because PumpRunReports takes a cleared flag
            // as the operator's abort and would cancel after the first cycle.
            FlushInProgress = true;
            StatusLineInfo(sFlushingInProgress);
            updNumberOfFlushCycles->setMinimum(1);
            QString noReport;
            const PumpRunEnd end = PumpRunReports(PumpRunKind::Flush, sFlushingCompleted,
                                                  sFlushingCancelled, noReport);
            if (!alive)
                return;
            if (end != PumpRunEnd::NoReport) {
                modQlon::WaitSeconds(1.0F);
                modQlon::FlushInput();
                if (!alive)
                    return;
            }
            // Completed covers both a full flush and one the operator aborted. The panel stays
            // open with the counter at 1 and its minimum still 1, so a further flush can be a
            // single cycle until the panel is opened anew.
            if (end == PumpRunEnd::Completed) {
                cmdBeginFlushingInjectors->setEnabled(true);
                cmdDoneFlushingInjectors->setText(sExitWindow);
                cmdDoneFlushingInjectors->setEnabled(true);
                updNumberOfFlushCycles->setValue(1);
                modQlon::FlushInput();
                FlushInProgress = false;
                return;
            }
            // The pumps stopped anywhere in their stroke: initialise them
            // before the next use, and give the operator the tray.
            for (std::int16_t pump : pumpsOf(ChosenInjector))
                modK731::MarkPumpNeedsInitialization(pump);
            // PumpRunReports may have marked these pumps as initialised; the marks just set come
            // later and prevail.
            if (!alive)
                return;
            error = modQlon::EjectTray();
            if (!alive)
                return;
            if (!error.isEmpty())
                ui::MsgBox(error, ui::vbOKOnly, sErrorEjectingTray);
            if (!alive)
                return;
        }
    }
    ui::MsgBox(error, ui::vbOKOnly | ui::vbExclamation, sFlushAbandoned);
    if (alive)
        fraFlushInjectors->setVisible(false);
}

// ---- Auto-sense ------------------------------------------------------------------------

void frmLumiTerm::cmdAutoSenseInjectors_Click() {
    QPointer<frmLumiTerm> alive(this);
    bool connected = false;
    {
        // The lock has a block of its own, so that it restores the controls before ShowPumpPanel
        // sets up the panel and cannot undo that.
        InstrumentOperation operation(*this);
        connected = OpenPortAndConnect(true);
    }
    if (!connected || !alive)
        return;
    // Only the panel goes: its label and button are needed again when the
    // injectors are unknown after the next download.
    fraInjectorMaintenance[3]->setVisible(false);
    // The text is turned into a number and held within 0 to 2 for ShowPumpPanel: 2 stays 2, and 7
    // would become 2.
    const int pumps = static_cast<int>(basic::Val(modQlon::PumpsInitialized));
    ShowPumpPanel(std::clamp(pumps, 0, 2));
}
