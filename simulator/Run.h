#pragma once

// One run of the association table on the simulated instrument: the recipes
// executed position by position in append order on the simulator's clock,
// each report produced at the moment the instrument would send it. The
// simulator drives it (advance) whenever its clock moves and puts the
// reports on the line after the run-level faults have had their say.

#include "simulator/Instrument.h"
#include "simulator/LinkFrame.h"
#include "simulator/Plate.h"
#include "simulator/Recipe.h"
#include "simulator/Timing.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Where a run holds until released, cancelled or stopped (or until the real-
// time bound releases it).
struct Breakpoint {
    enum class Kind { Checkpoint, WellFirstReport, RunEnd };
    Kind kind = Kind::RunEnd;
    char letter = 0;      // Checkpoint: its letter
    int ordinal = 1;      // Checkpoint: the n-th notice of that letter in the run (1 the first)
    PlatePosition well{}; // WellFirstReport

    static Breakpoint AtCheckpoint(char letter, int ordinal) {
        return {Kind::Checkpoint, letter, ordinal, {}};
    }
    static Breakpoint AtWellFirstReport(PlatePosition well) {
        return {Kind::WellFirstReport, 0, 1, well};
    }
    static Breakpoint AtRunEnd() { return {}; }
    std::string describe() const;
};

// A frame the run sends, with what the run-level faults match it by.
struct RunReport {
    TimePoint at;
    InstrumentFrame frame;
    PlatePosition position{};
    std::string recipe;
    char tag = 0;     // B4: the reading's tag; B6: the status tag
    char letter = 0;  // BN: the checkpoint letter; B4: the sensor letter
    int ordinal = 0;  // the n-th report of its type in the run (1 the first)
    bool end = false; // the run's last report
};

// What a run is started with besides the recipes and the table.
struct RunSettings {
    Timing timing;
    char address = UnconnectedAddress;
    bool millisecondStamps = true;       // firmware "030e" or later
    std::uint32_t localStartSeconds = 0; // local Unix seconds at "Start run!"
    double linearRangeMax = 7750000;     // parameter 4: highest count rate of the counting range
    std::array<int, 3> syringeMicrolitres = {1000, 1000, 0};
    std::map<char, milliseconds> checkpointWindows; // least real time after a notice, by letter
    std::map<char, std::string> checkpointAwaits;   // request awaited after a notice, by letter
    std::vector<Breakpoint> breakpoints;
    std::function<TimePoint()> realNow; // the real clock of windows and hold bounds
};

// Motion the run causes, for the photointerrupter word.
struct Motion {
    TimePoint trayMovingUntil{};
    TimePoint headMovingUntil{};
};

class Run {
public:
    Run(std::map<std::string, Recipe> recipes,
        std::vector<std::pair<PlatePosition, std::string>> table, TimePoint started,
        RunSettings settings, Instrument& instrument, Plate& plate, Motion& motion);

    // Executes every token due by now; reports and violations are appended.
    void advance(TimePoint now, std::vector<RunReport>& reports,
                 std::vector<std::string>& violations);
    // The simulator time the next token is due, unless the run waits for
    // real time, a release or has ended.
    std::optional<TimePoint> nextStep() const;
    // The real time at which a wait on real time ends (a checkpoint window, a
    // forgotten hold's bound).
    std::optional<TimePoint> realDeadline() const;

    bool finished() const { return finished_; }
    // When the run's last report goes out (once finished).
    TimePoint endsAt() const { return endsAt_; }
    // Where a stop or cancel ends the run: at once during a wait token (the
    // instrument only sits there), otherwise at the next token boundary (a
    // reading or a dispense under way finishes).
    TimePoint boundary(TimePoint now) const;
    void end(TimePoint at);

    bool held() const { return held_; }
    void release(TimePoint now);
    // The host sent this request (type and payload): a run awaiting it after
    // a notice goes on from now.
    void heard(const std::string& request, TimePoint now);

private:
    struct Frame {
        std::string recipe;
        const Recipe* code = nullptr;
        std::size_t pc = 0;
        std::vector<std::pair<std::size_t, int>> loops; // body start, passes left
    };

    void step(std::vector<RunReport>& reports);
    void execute(const RecipeToken& token, Frame& frame, std::vector<RunReport>& reports);
    void read(const RecipeToken& token, const Frame& frame, std::vector<RunReport>& reports);
    bool pump(const RecipeToken& token, std::vector<RunReport>& reports);
    void pass(milliseconds duration);
    void passScaled(milliseconds duration, Duration real);
    void statusReports(std::vector<RunReport>& reports);
    void fail(std::string text, std::vector<RunReport>& reports);
    void finish(std::vector<RunReport>& reports);
    bool nextPosition(std::vector<RunReport>& reports);
    void hold(const Breakpoint& at);
    // The bound of a hold or an awaited request, as a violation names it.
    std::string holdBoundText() const;
    RunReport report(const std::string& type, std::string payload) const;
    std::string statusPayload(char instrument, char request, std::string text) const;
    bool atPlatePosition() const;
    double seconds() const { return clockMs_ / 1000.0; }

    std::map<std::string, Recipe> recipes_;
    std::vector<std::pair<PlatePosition, std::string>> table_;
    RunSettings settings_;
    Instrument& instrument_;
    Plate& plate_;
    Motion& motion_;

    std::size_t entry_ = 0; // the association entry being executed
    bool entryStarted_ = false;
    PlatePosition position_{};
    std::vector<Frame> stack_;
    TimePoint cursor_;               // simulator time of the next token
    double clockMs_ = 0;             // the instrument's own time since "Start run!"
    std::array<double, 2> timers_{}; // instrument time at which each timer runs out
    bool waiting_ = false;           // the last token executed is a wait still running to cursor_
    char lastMove_ = 0;
    std::optional<double> lastRangeRate_;
    double nextStatusMs_ = 0;
    std::map<char, int> checkpointCounts_;
    std::map<std::string, int> reportCounts_;
    std::map<PlatePosition, bool> wellReported_;

    std::optional<TimePoint> windowUntilReal_;
    std::optional<std::string> awaiting_; // the request the run waits for (its beginning)
    TimePoint awaitingSinceReal_{};
    std::string awaitingAt_;
    bool held_ = false;
    TimePoint heldSinceReal_{};
    std::string heldAt_;
    bool endHoldPassed_ = false;

    bool finished_ = false;
    TimePoint endsAt_{};
    std::vector<std::string>* violations_ = nullptr; // while advancing
};

} // namespace sim
