#pragma once

// The simulated luminometer at the link level. It is fed the characters the
// host writes and gives back the characters the instrument answers with, each
// at its time; it knows nothing of the line that carries them (PtyServer,
// InProcessLink). Every public member may be called from any thread.

#include "simulator/Fault.h"
#include "simulator/Instrument.h"
#include "simulator/LinkFrame.h"
#include "simulator/ParameterStore.h"
#include "simulator/Peer.h"
#include "simulator/Plate.h"
#include "simulator/Recipe.h"
#include "simulator/Run.h"
#include "simulator/RunFault.h"
#include "simulator/Timing.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A frame as it arrived, with its arrival time.
struct ReceivedFrame {
    TimePoint time;
    std::optional<Command> command; // nullopt: not a command the instrument knows
    HostFrame frame;
};

// The host the instrument holds a session with.
struct Session {
    char address = 0;
    std::string hostId;      // four characters; the last one is the address
    std::string version;     // the program's version digits
    std::uint32_t hostClock; // the host's local time, seconds since 1970
    TimePoint since;
};

// One binding of the association table: a position and the recipe run there.
struct AssociationEntry {
    char row = 'A'; // "A"-"H", or "X", "T" outside the plate
    int column = 0; // 0 the row's dark position, 1-12 the wells
    std::string recipe;
};

// What a started run had to work with, and every frame it sent: the ground
// truth against which the program's workbook is checked.
struct RunRecord {
    TimePoint started;
    std::map<std::string, std::string> recipes;
    std::vector<AssociationEntry> association;
    std::vector<std::string> frames; // as they went out on the line, CR LF included
    int group = 0;
};

// One download from "Begin Download!" on.
struct DownloadRecord {
    char memory = FirmwareMemory;
    std::vector<std::string> records; // Intel HEX records as received, accepted ones only
    bool complete = false;
};

class Simulator : public Peer {
public:
    // With a parameter file, the parameters live in that file (and survive
    // the simulator); otherwise in memory, surviving powerCycle().
    explicit Simulator(Timing timing = Timing::Fast(), std::string parameterFile = {});

    // ---- the line's side
    void receive(std::string_view bytes, TimePoint now) override;
    Output takeDue(TimePoint now) override;
    std::optional<TimePoint> nextDue() const override;
    // Called (without the lock held) whenever output is queued from outside
    // receive(), so that a transport waiting for the line can wake up.
    void setWakeUp(std::function<void()> wakeUp) override;
    // Called with one line for every frame received or sent.
    void setTrace(std::function<void(const std::string&)> trace);

    // ---- the instrument
    Instrument instrument() const;
    void update(const std::function<void(Instrument&)>& change);
    // Parameters 0-19 and records 20-60 (std::out_of_range for other numbers).
    std::uint32_t parameter(int number) const;
    void setParameter(int number, std::uint32_t value);
    Record record(int number) const;
    void setRecord(int number, const Record& value);
    // Record 20-60 refuses "Read Parameter:" (error status) until written.
    void eraseRecord(int number);
    // Switched off and on: the session, recipes, association table, run and
    // download end; the tray is retracted, pumps need initialization; the
    // parameters are what the flash (or the parameter file) holds.
    void powerCycle();
    // The power switch on its own. Switched off, the instrument is silent:
    // the session, run and download end, nothing queued goes out, and every
    // character the host sends is lost (the line itself stays). Switched on
    // again it starts as after powerCycle(), with what was written to its
    // parameters kept.
    void powerOff();
    void powerOn();
    bool poweredOff() const;
    const Timing& timing() const { return timing_; }
    // The pace of the instrument's delays from the next request on (Timing::
    // scale: 1 its own pace, 0 at once); a run under way keeps its own.
    void setTimeScale(double scale);

    // ---- faults
    void addFault(Fault fault);
    void addRunFault(RunFault fault);
    // Both kinds.
    void clearFaults();
    // Characters sent as they are, at once: an unsolicited frame, a frame for
    // another host, noise.
    void inject(std::string characters);
    // The line hangs up at once (the transport closes it).
    void hangUp() override;

    // ---- run
    // "Start run!" executes the association table's recipes on the plate
    // (Run). A started run keeps what it was started with and what it sent
    // (runs()). Its reports go out under the run's own group, so that "Stop
    // the run!" and "Cancel the recipe!" withdraw whatever has not gone out yet.
    enum class RunEnd { Completed, Stopped, Cancelled, Failed };
    bool runInProgress(TimePoint now) const;
    void endRun(RunEnd how);
    // The plate in the tray and the detector that reads it.
    Plate plate() const;
    void updatePlate(const std::function<void(Plate&)>& change);
    // The technician changes the plate in the tray: refused (false, nothing
    // changed) while a run is in progress.
    bool changePlate(const std::function<void(Plate&)>& change, TimePoint now);
    // Where runs hold (Breakpoint); a held run answers requests until
    // released, cancelled or stopped, or until Timing::holdBound of real time.
    void addBreakpoint(Breakpoint breakpoint);
    void clearBreakpoints();
    bool held() const;
    void release();
    // The least real time a run waits after a checkpoint notice of this letter
    // (so that the program's reaction windows mean something at any speed).
    void setCheckpointWindow(char letter, milliseconds least);
    // A run waits after a checkpoint notice of this letter until the host
    // sends a request beginning so (frame type, then the payload's start:
    // "BG", "B5p"), heard or not, so that the program's reaction to the
    // notice finds the run where the notice left it however slow the host;
    // at most Timing::holdBound of real time. Empty: no waiting.
    void setCheckpointAwait(char letter, std::string request);
    // The real clock of those windows and of the holds' bound (tests replace it).
    void setRealClock(std::function<TimePoint()> realNow);
    // The instrument's local time: these local Unix seconds at that moment of
    // its clock (it stamps older firmware's reports with it).
    void setLocalTime(std::uint32_t localSeconds, TimePoint at);
    // When a run's wait on real time ends (the line's server wakes for it).
    std::optional<TimePoint> nextRealDeadline() const override;
    // A few lines on the instrument's state, for a person at the command line.
    std::string state(TimePoint now) const;

    // ---- what happened
    std::vector<ReceivedFrame> received() const;
    std::vector<TimePoint> keepAlives() const;
    // Frames that broke the link's rules (unknown command, wrong trailer...).
    std::vector<std::string> violations() const;
    std::optional<Session> session() const;
    std::map<std::string, std::string> recipes() const;
    std::vector<AssociationEntry> associationTable() const;
    std::vector<RunRecord> runs() const;
    std::vector<DownloadRecord> downloads() const;
    void clearLogs();

private:
    struct Pending {
        std::string bytes;
        bool hangUp = false;
        int group = 0; // nonzero: can be withdrawn together
    };
    // One reply frame a request produces, before faults are applied.
    struct Reply {
        Duration after{};
        InstrumentFrame frame;
        std::optional<std::string> raw; // characters sent instead of the frame
    };
    using Replies = std::vector<Reply>;

    void handle(const HostFrame& frame, TimePoint now);
    Replies answer(Command command, const HostFrame& frame, TimePoint now);
    bool unheard(const HostFrame& frame, TimePoint now);
    void deliver(const HostFrame& frame, Replies replies, TimePoint now, int group);
    static void corrupt(const Fault& fault, Reply& reply);
    void schedule(TimePoint due, std::string bytes, int group = 0, bool hangUp = false);
    // Withdraws the group's characters due after that moment (not yet out).
    void withdraw(int group, TimePoint after = TimePoint::min());
    void violation(std::string text);
    void trace(const std::string& line) const;
    void wake();
    void checkSessionLapse(TimePoint now);
    void switchOffLocked();
    void switchOnLocked();

    // Replies by command.
    Replies identityReply(char address, char state) const;
    InstrumentFrame identityFrame(char address, char state) const;
    Replies connect(const HostFrame& frame, TimePoint now);
    Replies status(char tag, TimePoint now);
    Replies eject(TimePoint now);
    Replies motorCalibrations(TimePoint now);
    Replies defineRecipe(const HostFrame& frame, TimePoint now);
    Replies appendAssociation(const HostFrame& frame, TimePoint now);
    Replies startRun(TimePoint now);
    Replies readParameter(const HostFrame& frame);
    Replies writeParameter(const HostFrame& frame);
    Replies readWord(const HostFrame& frame, TimePoint now);
    Replies writeWord(const HostFrame& frame, TimePoint now);
    Replies beginDownload(const HostFrame& frame);
    Replies downloadRecord(const HostFrame& frame);
    void finishRun(RunEnd how, char tag, TimePoint now, std::string text = {}, char request = '9');
    void advanceRun(TimePoint now);
    void sendRunReports(std::vector<RunReport> reports, TimePoint now);
    std::uint32_t localSeconds(TimePoint at) const;
    void finishDownload();

    InstrumentFrame frameFor(char type0, char type1, std::string payload) const;
    StatusReport report(char tag, char request, TimePoint now) const;
    char instrumentStatus(TimePoint now) const;
    bool runInProgressLocked(TimePoint now) const;
    std::uint16_t word(std::uint32_t address, TimePoint now) const;
    char nextSequence();

    mutable std::mutex mutex_;
    Timing timing_;
    ParameterStore parameters_;
    Instrument instrument_;
    FrameAssembler assembler_;
    std::multimap<TimePoint, Pending> outbox_;
    std::vector<Fault> faults_;
    std::function<void()> wakeUp_;
    std::function<void(const std::string&)> trace_;

    // Power switch.
    bool poweredOff_ = false;

    // Session.
    std::optional<Session> session_;
    bool sessionLapsed_ = false; // reported as state "2" until the next connect
    TimePoint lastHeard_{};
    char replyAddress_ = UnconnectedAddress; // the address of the frame being answered

    // Motion.
    TimePoint trayMovingUntil_{};
    TimePoint busyUntil_{};
    int releasePollsLeft_ = 0;

    // Recipes, association table, run.
    std::map<std::string, std::string> recipes_;
    std::map<std::string, Recipe> code_;
    std::vector<AssociationEntry> association_;
    bool running_ = false;
    std::optional<Run> run_;
    int runGroup_ = 0;
    int nextGroup_ = 1;
    Plate plate_;
    Motion motion_;
    std::vector<RunFault> runFaults_;
    bool runSilent_ = false;
    bool releaseRequested_ = false;
    std::map<std::string, int> reportCounts_;
    std::vector<Breakpoint> breakpoints_;
    std::map<char, milliseconds> checkpointWindows_;
    std::map<char, std::string> checkpointAwaits_;
    std::function<TimePoint()> realNow_;
    std::optional<std::pair<std::uint32_t, TimePoint>> localClock_;
    TimePoint lineFreeAt_{};
    std::uint64_t jitterState_ = 0x9E3779B97F4A7C15ull;

    // Download.
    std::optional<DownloadRecord> download_;
    char sequence_ = '0';

    // Logs.
    std::vector<ReceivedFrame> received_;
    std::vector<TimePoint> keepAlives_;
    std::vector<std::string> violations_;
    std::vector<RunRecord> runs_;
    std::vector<DownloadRecord> downloads_;
};

} // namespace sim
