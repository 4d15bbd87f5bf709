/*
 * Interprets the recipes of the association table token by token and turns them into reports.
 * advance loops as long as the next token is due; step takes one token from the top stack frame,
 * or fetches the next table entry when the stack is empty, and execute carries it out. Two clocks
 * run side by side: clockMs_ is unscaled instrument time for timers, stamps and status intervals,
 * and cursor_ is the scaled simulator time of the next token. Holds, awaited requests and
 * checkpoint windows are measured on a third, real clock and are tested before each token. A run
 * ends through finish or fail, which send the last report, or through a direct call of end, which
 * sends none.
 */
#include "simulator/Run.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr char InstrumentRunning = '5';
constexpr char InstrumentMoving = '4';
constexpr char InstrumentIdle = '3';
constexpr char RequestDone = '0';
constexpr char RequestInProgress = '1';
constexpr char RequestTerminated = '9';

// Calls may nest this deep; one more ends the run.
constexpr std::size_t MaxNesting = 16;
// Tokens in a row that let no time pass: a recipe that goes to itself
// without a pause would otherwise never let the instrument do anything else.
constexpr int MaxTimelessTokens = 100000;

// The detector's temperature as the report carries it (1/16 degree): the
// program does not read it.
const std::string DetectorTemperature = "0190";

} // namespace

// RunEnd leaves the switch and shares the final return. A checkpoint letter K with ordinal 2 reads
// "checkpoint K #2".
std::string Breakpoint::describe() const {
    switch (kind) {
    case Kind::Checkpoint:
        return "checkpoint " + std::string(1, letter) + " #" + std::to_string(ordinal);
    case Kind::WellFirstReport:
        return "first report of " + well.label();
    case Kind::RunEnd:
        break;
    }
    return "end of the run";
}

// Instrument, plate and motion are kept as references, so they must outlive the run. Stack frames
// point into recipes_, which therefore must not change once the run has begun.
Run::Run(std::map<std::string, Recipe> recipes,
         std::vector<std::pair<PlatePosition, std::string>> table, TimePoint started,
         RunSettings settings, Instrument& instrument, Plate& plate, Motion& motion)
    : recipes_(std::move(recipes)), table_(std::move(table)), settings_(std::move(settings)),
      instrument_(instrument), plate_(plate), motion_(motion), cursor_(started) {
    // The first periodic status report is due one full interval after the start, not at time zero.
    nextStatusMs_ = static_cast<double>(settings_.timing.statusInterval.count());
    // An empty std::function throws when called, and every hold, window and awaited request asks
    // for the real time.
    if (!settings_.realNow)
        settings_.realNow = [] { return Clock::now(); };
    plate_.newRun();
}

void Run::advance(TimePoint now, std::vector<RunReport>& reports,
                  std::vector<std::string>& violations) {
    // Counts the tokens in a row, within this call, that left the instrument clock where it was.
    int timeless = 0;
    while (!finished_) {
        // The three real-time waits are tested one after another, and each returns while it still
        // blocks. One checkpoint can set all of them, and then the next token runs only when each
        // has cleared.
        if (held_) {
            if (settings_.realNow() < heldSinceReal_ + settings_.timing.holdBound)
                return;
            violations.push_back("the run held at " + heldAt_ + " was released after " +
                                 holdBoundText() + " without an end of its hold");
            release(now);
        }
        if (awaiting_) {
            if (settings_.realNow() < awaitingSinceReal_ + settings_.timing.holdBound)
                return;
            violations.push_back("the run waiting at " + awaitingAt_ + " for a request " +
                                 *awaiting_ + " went on after " + holdBoundText() +
                                 " without it");
            awaiting_.reset();
            // Going on from now keeps the time spent waiting from being caught up in a burst. The
            // max keeps cursor_ from moving back when the last token still has time to run.
            cursor_ = std::max(cursor_, now);
        }
        if (windowUntilReal_) {
            // The recipe's own time after the notice runs on meanwhile: the
            // window only makes it last at least this long.
            if (settings_.realNow() < *windowUntilReal_)
                return;
            windowUntilReal_.reset();
        }
        if (cursor_ > now)
            return;
        const double before = clockMs_;
        // The list is lent to read for the length of one step, so that no pointer to the caller's
        // vector stays behind.
        violations_ = &violations;
        step(reports);
        violations_ = nullptr;
        // Exact comparison of the doubles works here because a token without duration leaves the
        // stored value untouched.
        timeless = clockMs_ == before ? timeless + 1 : 0;
        // The step may itself have ended the run; failing again would send a second report marked
        // as the last.
        if (timeless > MaxTimelessTokens && !finished_)
            fail("Recipe repeats without a pause: " +
                     (stack_.empty() ? std::string() : stack_.back().recipe),
                 reports);
    }
}

// An empty result means that moving the simulator clock alone will not bring the next token.
// Unless the run has finished, realDeadline then tells when to look again.
std::optional<TimePoint> Run::nextStep() const {
    if (finished_ || held_ || awaiting_ || windowUntilReal_)
        return std::nullopt;
    return cursor_;
}

// Tests the waits in the same order as advance, so the time returned is that of the wait blocking
// now. If another wait lies behind it, its deadline shows after the first has cleared.
std::optional<TimePoint> Run::realDeadline() const {
    if (finished_)
        return std::nullopt;
    if (held_)
        return heldSinceReal_ + settings_.timing.holdBound;
    if (awaiting_)
        return awaitingSinceReal_ + settings_.timing.holdBound;
    return windowUntilReal_;
}

// With a scale of one, a 5 s reading begun at 100 s puts cursor_ at 105 s, so a stop at 102 s
// takes effect at 105 s. During a wait token the same stop takes effect at 102 s.
TimePoint Run::boundary(TimePoint now) const {
    if (finished_)
        return std::max(now, endsAt_);
    if (waiting_)
        return now;
    return std::max(now, cursor_);
}

// Sends no report itself: fail and finish append theirs before they call it.
void Run::end(TimePoint at) {
    finished_ = true;
    endsAt_ = at;
}

// Without a hold this does nothing. The max lets a token still under way use up its time even when
// the release comes early.
void Run::release(TimePoint now) {
    if (!held_)
        return;
    held_ = false;
    cursor_ = std::max(cursor_, now);
}

// The count is divided as an integer, so a remainder below one second is dropped: 90500 reads as
// "90 s".
std::string Run::holdBoundText() const {
    return std::to_string(settings_.timing.holdBound.count() / 1000) + " s";
}

// The awaited text needs to match only the beginning of the request. A request heard before its
// checkpoint is not remembered, since nothing is awaited at that moment.
void Run::heard(const std::string& request, TimePoint now) {
    if (!awaiting_ || !request.starts_with(*awaiting_))
        return;
    awaiting_.reset();
    cursor_ = std::max(cursor_, now);
}

// The real start time feeds the bound in advance, and the description is kept for the violation
// written if that bound runs out.
void Run::hold(const Breakpoint& at) {
    held_ = true;
    heldSinceReal_ = settings_.realNow();
    heldAt_ = at.describe();
}

// ---------------------------------------------------------------- stepping

void Run::step(std::vector<RunReport>& reports) {
    waiting_ = false; // a wait before this step has run its course
    // Status times passed during the previous token are caught up here, before the next token adds
    // its own report. They carry the present cursor_, so they go out at the token boundary.
    statusReports(reports);
    if (stack_.empty() && !nextPosition(reports))
        return;
    Frame& frame = stack_.back();
    if (frame.pc >= frame.code->tokens.size()) {
        stack_.pop_back(); // a called recipe returns; the position's recipe is done
        return;
    }
    // The counter moves on before the token runs, so a jump can simply overwrite it and Loop finds
    // it at the body's start. The token lives in recipes_, not in the frame, and so survives a
    // GoTo or Call that changes the stack.
    const RecipeToken& token = frame.code->tokens[frame.pc++];
    execute(token, frame, reports);
}

// The next entry of the association table, or the end of the run.
bool Run::nextPosition(std::vector<RunReport>& reports) {
    // The flag keeps the first call from skipping entry 0. Clearing it also keeps entry_ in place
    // when a hold at the run's end leads here a second time.
    if (entryStarted_) {
        ++entry_;
        entryStarted_ = false;
    }
    if (entry_ >= table_.size()) {
        finish(reports);
        return false;
    }
    entryStarted_ = true;
    const auto& [position, recipe] = table_[entry_];
    if (entry_ == 0 && instrument_.tray == TrayPosition::Ejected) {
        // An ejected tray comes in first.
        pass(settings_.timing.trayStep);
        instrument_.tray = TrayPosition::Retracted;
        motion_.trayMovingUntil = cursor_;
    }
    // The first entry counts as a move even if it equals the initial position_. Later entries for
    // the same position follow without the time of a move.
    const bool moved = !(position == position_) || entry_ == 0;
    position_ = position;
    // The table's recipes must exist: at throws std::out_of_range for an unknown name, whereas
    // GoTo and Call look their targets up and end the run with a report.
    stack_.push_back({recipe, &recipes_.at(recipe), 0, {}});
    if (moved) {
        pass(settings_.timing.positionMove);
        motion_.trayMovingUntil = cursor_;
    }
    return true;
}

void Run::execute(const RecipeToken& token, Frame& frame, std::vector<RunReport>& reports) {
    using Kind = RecipeToken::Kind;
    switch (token.kind) {
    case Kind::Move:
        // The letter stays in force across recipes and positions until the next Move; read
        // compares it with the mode it needs.
        lastMove_ = token.letter;
        pass(settings_.timing.move);
        motion_.headMovingUntil = cursor_;
        if (token.letter == 'T') {
            motion_.trayMovingUntil = cursor_;
            instrument_.tray = TrayPosition::Retracted;
        }
        // Any letter other than H, T included, takes the head away from home.
        instrument_.headAtHome = token.letter == 'H';
        break;
    case Kind::Read:
        read(token, frame, reports);
        break;
    case Kind::Timer:
        // Starting a timer takes no time; it stores when the timer runs out. Numbers count from 1
        // and there are two slots. Set to 3000 ms at 5000, it holds 8000, and a Wait reached at
        // 7000 then passes 1000 ms.
        timers_[static_cast<std::size_t>(token.number - 1)] =
            clockMs_ + static_cast<double>(token.time.count());
        break;
    case Kind::Wait: {
        const double until = timers_[static_cast<std::size_t>(token.number - 1)];
        // A timer that has already run out lets the recipe go on at once, and waiting_ stays
        // false.
        if (until > clockMs_) {
            pass(milliseconds(static_cast<long long>(std::llround(until - clockMs_))));
            waiting_ = true;
        }
        break;
    }
    case Kind::Checkpoint: {
        RunReport r = report("BN", position_.label() + frame.recipe + ";" + token.letter);
        r.recipe = frame.recipe;
        r.letter = token.letter;
        reports.push_back(std::move(r));
        // Notices are counted per letter over the whole run, not per position, and before the
        // breakpoints compare their ordinal with the count.
        const int count = ++checkpointCounts_[token.letter];
        const auto window = settings_.checkpointWindows.find(token.letter);
        if (window != settings_.checkpointWindows.end() && window->second.count() > 0)
            windowUntilReal_ = settings_.realNow() + window->second;
        // The wait starts after the notice has been appended, so the host can see the notice
        // before its request is expected.
        if (const auto await = settings_.checkpointAwaits.find(token.letter);
            await != settings_.checkpointAwaits.end()) {
            awaiting_ = await->second;
            awaitingSinceReal_ = settings_.realNow();
            awaitingAt_ = Breakpoint::AtCheckpoint(token.letter, count).describe();
        }
        for (const Breakpoint& b : settings_.breakpoints)
            if (b.kind == Breakpoint::Kind::Checkpoint && b.letter == token.letter &&
                b.ordinal == count)
                hold(b);
        break;
    }
    case Kind::Pump:
    case Kind::PumpInit:
        pump(token, reports);
        break;
    case Kind::GoTo:
    case Kind::Call: {
        const auto target = recipes_.find(token.target);
        if (target == recipes_.end()) {
            fail("Recipe not defined: " + token.target, reports);
            break;
        }
        // GoTo replaces the frame, open loops included, so the depth stays the same and the end of
        // the new recipe returns to the old one's caller. Call adds a frame and comes back to the
        // token after it.
        if (token.kind == Kind::GoTo) {
            frame = Frame{token.target, &target->second, 0, {}};
        } else if (stack_.size() >= MaxNesting) {
            fail("Recipes nested deeper than " + std::to_string(MaxNesting) + ": " + token.target,
                 reports);
        } else {
            stack_.push_back({token.target, &target->second, 0, {}}); // frame is invalid now
        }
        break;
    }
    case Kind::IfCounting: {
        // Before the first R reading there is no rate, which counts as outside the range. With the
        // default limit of 7750000, a rate of 4000000 takes the counting branch.
        const bool counting = lastRangeRate_ && *lastRangeRate_ <= settings_.linearRangeMax;
        // Going on after the partner matters: landing on an Else itself would jump past the other
        // branch as well.
        if (!counting)
            frame.pc = token.partner + 1;
        break;
    }
    case Kind::Else:
        frame.pc = token.partner + 1; // the counting branch is done
        break;
    case Kind::EndIf:
        break;
    case Kind::Loop:
        frame.loops.emplace_back(frame.pc, token.count);
        break;
    case Kind::EndLoop:
        // The test comes at the end of the body, so it runs at least once. A count of 3 goes to 2
        // and 1, jumping back each time, then to 0, which removes the entry: three passes. The
        // last entry belongs to the innermost loop.
        if (!frame.loops.empty() && --frame.loops.back().second > 0)
            frame.pc = frame.loops.back().first;
        else if (!frame.loops.empty())
            frame.loops.pop_back();
        break;
    }
}

bool Run::atPlatePosition() const {
    return (position_.row >= 'A' && position_.row <= 'H') || position_.row == 'X';
}

// Computes all readings first, each for its own moment, then lets their total time pass and builds
// the report, which thus goes out when the reading ends. A missing move is noted as a violation,
// but the reading still takes place, unlit.
void Run::read(const RecipeToken& token, const Frame& frame, std::vector<RunReport>& reports) {
    // On the plate the optics must have been moved for the mode; otherwise
    // the detector sees only the dark. The read-head fixture at T0 has no
    // such rule.
    bool lit = true;
    if (atPlatePosition()) {
        // Modes D and S need the move of their own letter; every other mode, R included, needs P.
        const char needed = token.mode == 'D' ? 'D' : token.mode == 'S' ? 'S' : 'P';
        if (lastMove_ != needed) {
            lit = false;
            if (violations_)
                violations_->push_back("reading " + token.text + " at " + position_.label() +
                                       " in " + frame.recipe + " without a move M" + needed +
                                       " before it");
        }
    }
    // Kept before time passes, because the stamp tells when the reading began.
    const double startMs = clockMs_;
    const double readSeconds = static_cast<double>(token.time.count()) / 1000.0;
    std::string readings;
    double lastValue = 0;
    bool over = false;
    for (int i = 0; i < token.count; ++i) {
        // With 0.2 s per reading and a start at 12.0 s, the third reading is taken at 12.4 s.
        const double at = seconds() + readSeconds * i;
        Reading reading;
        switch (token.mode) {
        case 'D':
            reading = plate_.current(position_, at, readSeconds, lit);
            break;
        case 'S':
            reading = lit ? plate_.presence(at) : Reading{"0", 0};
            break;
        default:
            reading = plate_.counts(position_, at, readSeconds, lit);
            break;
        }
        if (i > 0)
            readings += ',';
        readings += reading.text;
        lastValue = reading.value;
        over = reading.text == "Over";
    }
    pass(milliseconds(token.time.count() * token.count));
    // The rate comes from the last reading alone: 50000 counts in 0.5 s give 100000 per second. An
    // "Over" or a reading without duration gets a huge rate instead, which IfCounting treats as
    // outside the range and which avoids a division by zero.
    if (token.mode == 'R')
        lastRangeRate_ = over || readSeconds <= 0 ? 1e300 : lastValue / readSeconds;

    // Either milliseconds since the start, or local seconds with the fraction cut off: a start at
    // 1000 and 2999 ms give 1002.
    const std::uint32_t stamp =
        settings_.millisecondStamps
            ? static_cast<std::uint32_t>(std::llround(startMs))
            : settings_.localStartSeconds + static_cast<std::uint32_t>(startMs / 1000.0);
    RunReport r = report("B4", position_.label() + frame.recipe + ";" + token.letter + token.mode +
                                   Hex(stamp, 8) + DetectorTemperature + readings + ";");
    r.recipe = frame.recipe;
    r.tag = token.letter;
    r.letter = token.mode;
    reports.push_back(std::move(r));

    // The lookup adds a well as not yet reported. The report is already appended when the hold
    // begins, so it goes out first, and a later visit to the well does not hold again.
    if (position_.isWell() && !wellReported_[position_]) {
        wellReported_[position_] = true;
        for (const Breakpoint& b : settings_.breakpoints)
            if (b.kind == Breakpoint::Kind::WellFirstReport && b.well == position_)
                hold(b);
    }
}

// Every check comes before any time passes or any volume changes, so a pump that fails leaves its
// recorded content as it was.
bool Run::pump(const RecipeToken& token, std::vector<RunReport>& reports) {
    const auto n = static_cast<std::size_t>(token.number - 1);
    const std::string name = "Pump " + std::to_string(token.number);
    // Pump numbers count from 1. A number beyond the list, or 0, which wraps to a huge index, is
    // treated as not fitted.
    const char letter = n < instrument_.pumpLetters.size() ? instrument_.pumpLetters[n] : 'X';
    if (letter == 'X') {
        fail(name + " not fitted", reports);
        return false;
    }
    // Initializing comes before the test for Y, since it is what sets that letter. It also records
    // the syringe as empty.
    if (token.kind == RecipeToken::Kind::PumpInit) {
        pass(token.time);
        instrument_.pumpLetters[n] = 'Y';
        instrument_.syringeMicrolitres[n] = 0;
        return true;
    }
    if (letter != 'Y') {
        fail(name + " not initialized", reports);
        return false;
    }
    int& content = instrument_.syringeMicrolitres[n];
    // A configured size of 0 falls back to 1000.
    const int capacity =
        settings_.syringeMicrolitres[n] > 0 ? settings_.syringeMicrolitres[n] : 1000;
    // A and a fill the syringe; any other letter empties it. Drawing 200 with 900 of 1000 already
    // held fails as "1100 of 1000 ul".
    const bool drawing = token.letter == 'A' || token.letter == 'a';
    if (drawing && content + token.microlitres > capacity) {
        fail(name + " over capacity: " + std::to_string(content + token.microlitres) + " of " +
                 std::to_string(capacity) + " ul",
             reports);
        return false;
    }
    if (!drawing && content < token.microlitres) {
        fail(name + " holds too little: " + std::to_string(content) + " of " +
                 std::to_string(token.microlitres) + " ul",
             reports);
        return false;
    }
    content += drawing ? token.microlitres : -token.microlitres;
    pass(token.time);
    // The flash starts once the reagent is in the well.
    if (token.letter == 'D' && position_.isWell())
        plate_.dispensed(position_, seconds());
    return true;
}

// The one place where the instrument clock advances. Because cursor_ moves along, a report built
// after this call goes out at the end of the duration, one built before it at the start.
void Run::pass(milliseconds duration) {
    clockMs_ += static_cast<double>(duration.count());
    cursor_ += settings_.timing.scaled(duration);
}

void Run::statusReports(std::vector<RunReport>& reports) {
    const auto interval = static_cast<double>(settings_.timing.statusInterval.count());
    // With an interval of zero the loop below would never end.
    if (interval <= 0)
        return;
    // A long token can cover several intervals: at 10000 ms each, 25000 ms from the start give two
    // reports and leave the next due at 30000.
    while (nextStatusMs_ <= clockMs_) {
        RunReport r = report("B6", statusPayload(InstrumentRunning, RequestInProgress, {}));
        r.tag = 'x';
        reports.push_back(std::move(r));
        nextStatusMs_ += interval;
    }
}

void Run::fail(std::string text, std::vector<RunReport>& reports) {
    RunReport r = report("B6", statusPayload(InstrumentIdle, RequestTerminated, std::move(text)));
    r.tag = 'x';
    r.end = true;
    reports.push_back(std::move(r));
    end(cursor_);
}

void Run::finish(std::vector<RunReport>& reports) {
    // The hold returns before anything is sent. After the release the run comes here again, and
    // endHoldPassed_ lets it through instead of holding forever.
    for (const Breakpoint& b : settings_.breakpoints)
        if (b.kind == Breakpoint::Kind::RunEnd && !endHoldPassed_) {
            endHoldPassed_ = true;
            hold(b);
            return;
        }
    RunReport collected =
        report("B6", statusPayload(InstrumentMoving, RequestDone, "Collection complete"));
    collected.tag = 'x';
    reports.push_back(std::move(collected));
    // The plate comes out for the operator: idle and ready with the tray out.
    pass(settings_.timing.trayStep);
    motion_.trayMovingUntil = cursor_;
    instrument_.tray = TrayPosition::Ejected;
    instrument_.headAtHome = true;
    RunReport done = report("B6", statusPayload(InstrumentIdle, RequestDone, {}));
    done.tag = 'x';
    done.end = true;
    reports.push_back(std::move(done));
    end(cursor_);
}

// Stamps the report with cursor_, so callers let time pass first if the report belongs after it.
// Recipe, tag, letter and end mark are left for the caller to fill.
RunReport Run::report(const std::string& type, std::string payload) const {
    RunReport r;
    r.at = cursor_;
    r.frame.address = settings_.address;
    r.frame.type = type;
    r.frame.payload = std::move(payload);
    r.position = position_;
    return r;
}

std::string Run::statusPayload(char instrument, char request, std::string text) const {
    return StatusReport{instrument, 'x', request, 'X', std::move(text)}.payload();
}

} // namespace sim
