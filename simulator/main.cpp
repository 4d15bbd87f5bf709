// corvida-simulator: the simulated luminometer on a pseudo-terminal, for a
// person who wants to run the program without an instrument. Prints the
// device path, then serves until interrupted, taking commands from standard
// input meanwhile (the lid, the plate, faults).

#include "simulator/Multimeter.h"
#include "simulator/PtyServer.h"
#include "simulator/ReadHeadFixture.h"
#include "simulator/Simulator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The text breaks off after "Presets: " on purpose: FullUsage() continues that line with the
// preset names. Keep that label last when you add text. Commands are described here at length and
// once more in the short Commands list, so a new command needs an entry in both.
constexpr std::string_view Usage = R"(usage: corvida-simulator [options]

Serves a simulated luminometer on a pseudo-terminal and prints its device
path; point the program's serial port at it. Runs until interrupted.

  --link PATH           also make a symbolic link PATH to the device
  --parameters FILE     keep the instrument parameters in FILE (made when missing)
  --time-scale X        scale the instrument's delays (1 its own pace, 0 at once)
  --serial XXXX         serial number (instrument parameter 9)
  --boot-version VVVV   version fields of the identity reply, four characters
  --firmware VVVV       each (0302 is shown as 0.3.02)
  --softlogic VVVV
  --firmware-after VVVV the version a completed firmware download installs;
  --softlogic-after VVVV
                        the same for the softlogic. Without them the new
                        image's own version text counts: the first "0.3.1a"
                        in its records' data gives 031a; an image without
                        one leaves the version as it was
  --pumps LLL           pump letters: X none, N not initialized, Y initialized
  --pump-count          report the pump count instead of the letters (older firmware)
  --boot-state          start in boot state (firmware not running)
  --damaged-firmware    start with damaged firmware (boot state, "%%")
  --damaged-softlogic   start with damaged softlogic (boot state, "**")
  --lid-open            start with the lid open
  --interrupters SCRIPT the photointerrupter word 0F160 plays SCRIPT (below)
  --supplies V,V,V,V,V,V
                        the board's supply voltages (+2.5, +3.3, +12, +5,
                        +11.5 and -9 V channels of its converter)
  --erased N[,N...]     record parameters (20-60) erased: refused until written
  --trace               print every frame received and sent
  --multimeter-link PATH
                        also serve the bench multimeter of the read-head test
                        (2400,n,7,2) on a second pseudo-terminal, linked as
                        PATH, and stand the read-head fixture at T0; its
                        device path is printed on a second line

The plate and the detector:
  --plate NAME|FILE     a preset (dark, uniform, flash, gradient, beacon,
                        beacon-misplaced, none, light-source,
                        light-source-dim) or a plate file: lines
                        "B7 12000" or "B7 12000 5e6 2.5" (well, glow in
                        counts/s, flash amplitude, decay in s)
  --beacon-at TRAY,HEAD the Beacon in the tray, centring the read head at these
                        tray and head offsets (parameters 15 and 14); far from
                        the stored ones it is a misplaced Beacon
  --no-plate            no plate in the tray
  --light-source H,T[,W[,C]]
                        a steady light source in every well (the presets
                        light-source and light-source-dim) peaking where
                        parameter 14 is H and parameter 15 is T, W calibration
                        units wide (default 15), changing by the fraction C
                        per minute of the instrument's time (default 0)
  --seed N              seed of the readings' noise (same seed, same readings)
  --noise off|on        off: every reading its exact expected value, no spikes
  --dark-drift off|on   off: the rows' dark current and dark count rate stay
                        steady during a run (default on: they drift slowly)
  --dead-time S         the detector's dead time in seconds (default 2e-8)
  --baud N              pace the characters as a line of N baud would (default
                        9600; 0 sends at once)
  --fault RULE          a run-level fault, e.g. "drop on B4 at A05" (repeatable;
                        the forms are listed below)
  --checkpoint-wait L=MS
                        a run waits at least MS milliseconds of real time after
                        its checkpoint notice L (repeatable), so that the
                        program can ask for something during the run even at
                        --time-scale 0: T=300 and H=300 for the dark test's
                        step counts, p=600 for the final test's presence check
  --help                this text

Commands on standard input while serving:
  lid open|close        open or close the lid (opening it ends a run)
  plate in|out          put a plate in the tray or take it out
  plate NAME|FILE       put another plate in the tray: a preset or a plate file
                        as --plate takes them (noise and detector kept);
                        refused while a run is in progress
  supplies V,V,V,V,V,V  set the board's supply voltages
  switch off|on         the instrument's power switch: off it is silent, on it
                        starts afresh with the parameters it holds
  supply-raw N HHHH|off channel N (0-5) of the converter reads the word HHHH
  interrupters SCRIPT|off
                        the photointerrupter word 0F160 plays SCRIPT; off: the
                        sensors again
  fault RULE            add a run-level fault
  late-start S          hold the answer to the next "Start run!" S seconds while
                        the run goes on, as a late instrument does (the same as
                        fault late-start S)
  clear faults          remove every fault
  state                 show the instrument's state
  help                  list these commands

With the multimeter (the technician's hand on the read-head fixture):
  power on|off          the fixture's power
  light off|low|on      its light source
  probe tp2|tp3|none    where the multimeter's V lead is
  r19 P, r6 P           turn a potentiometer to position P (0 to 1)
  tp3 V, tp2 V          turn R19 or R6 until the test point shows V volts
  meter dcv|acv|ohm     the meter's function dial
  meter silent N        leave the next N requests unanswered (0: answer again)
  meter mute|unmute     answer no request at all, or again
  meter nuls N          N NULs before each reply
  meter FAULT on|off    FAULT: short, nodigits, split, two, noise, nocr

Photointerrupter scripts (the technician's hands on lid, tray and head):
  a preset or status bytes in hexadecimal separated by commas (the word's
  first byte: 01 and 02 the lid's two sensors, 04 tray ejected, 08 tray
  retracted, 10 head extended, 20 head at home), one byte per read of the
  word, or each held S seconds with "every S"; the last byte stays, e.g.
  "00,04,00,08 every 1.5" or "tray every 2". Presets: )";

// The leading blank lines end the preset list that comes before it in FullUsage(), and the newline
// at the end makes the fault forms start on a line of their own.
constexpr std::string_view RunFaultsHeading = R"(

Run-level faults:
)";

// Joins four pieces in a fixed order: the options and commands, the interrupter presets, the
// heading, the fault forms. Presets and forms come from the classes that parse them, so this text
// needs no change when those classes gain one.
std::string FullUsage() {
    return std::string(Usage) + sim::InterrupterScript::Presets() + std::string(RunFaultsHeading) +
           sim::RunFault::Forms();
}

// Reports a bad command line and ends with status 2, which sets it apart from the status 1 that
// main returns for an exception while setting up or serving. The noreturn mark matters to callers:
// main's number lambda calls this on its last line and has no value to return after it. It is
// called while the options are read, before the simulator or a server exists, so the exit leaves
// nothing half closed.
[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "corvida-simulator: " << message << "\n\n" << FullUsage();
    std::exit(2);
}

constexpr std::string_view Commands =
    "commands: lid open|close, plate in|out|NAME|FILE, supplies V,V,V,V,V,V,\n"
    "          supply-raw N HHHH|off, switch off|on, interrupters SCRIPT|off, fault RULE,\n"
    "          late-start S, clear faults, state, help\n";

// Six voltages separated by commas.
std::optional<std::array<double, 6>> ParseSupplies(const std::string& text) {
    // Stays local until every item has been read, so a list that turns out to be bad halfway
    // changes nothing in the instrument.
    std::array<double, 6> volts{};
    std::istringstream items(text);
    std::string item;
    std::size_t count = 0;
    while (std::getline(items, item, ',')) {
        // A seventh item is refused before it is stored, because volts has room for indexes 0 to 5
        // and the write below uses count unchecked.
        if (count == volts.size())
            return std::nullopt;
        try {
            std::size_t used = 0;
            volts[count] = std::stod(item, &used);
            // std::stod stops at the first character it cannot use, so "3.3V" gives 3.3 with used
            // at 3 of 4 characters. Comparing the two refuses such an item instead of dropping its
            // tail.
            if (used != item.size())
                return std::nullopt;
        } catch (const std::exception&) {
            // An empty item, as between two commas in a row, and a word that is no number both end
            // here, since std::stod throws for them.
            return std::nullopt;
        }
        ++count;
    }
    // Fewer than six values are refused too, so a caller gets a full set or nothing. Empty text
    // yields no items and fails here with count 0.
    if (count != volts.size())
        return std::nullopt;
    return volts;
}

// A command for the read-head fixture or the multimeter; nothing when the
// line is none of theirs.
std::optional<std::string> BenchCommand(sim::ReadHeadFixture& fixture, sim::Multimeter& meter,
                                        const std::string& line) {
    // Words that are absent leave their strings empty, and the tests below rely on that: an empty
    // word equals none of the names and is no number.
    std::istringstream words(line);
    std::string verb;
    std::string what;
    std::string extra;
    words >> verb >> what >> extra;
    // Reads the second word as a number and accepts it only when all of it was used. It may write
    // value even when it returns false, as with "0.5x", so the result has to be tested before
    // value is used.
    const auto number = [&what](double& value) {
        try {
            std::size_t used = 0;
            value = std::stod(what, &used);
            return used == what.size();
        } catch (const std::exception&) {
            return false;
        }
    };
    double value = 0;
    // The argument is part of the condition. "power" with another word therefore matches nothing
    // in this function and goes back to Serve() as no bench command, to be answered by Command()
    // as unknown.
    if (verb == "power" && (what == "on" || what == "off")) {
        fixture.setPower(what == "on");
        return "power " + what + "\n";
    }
    if (verb == "light" && (what == "off" || what == "low" || what == "on")) {
        fixture.setLight(what == "on"    ? sim::FixtureLight::On
                         : what == "low" ? sim::FixtureLight::Low
                                         : sim::FixtureLight::Off);
        return "light " + what + "\n";
    }
    if (verb == "probe" && (what == "tp2" || what == "tp3" || what == "none")) {
        fixture.setProbe(what == "tp2"   ? sim::TestPoint::TP2
                         : what == "tp3" ? sim::TestPoint::TP3
                                         : sim::TestPoint::None);
        return "probe on " + what + "\n";
    }
    // The number is tested last, after the verb has matched. "r19 abc" fails here and falls
    // through to the empty result below.
    if ((verb == "r19" || verb == "r6" || verb == "tp3" || verb == "tp2") && number(value)) {
        if (verb == "r19")
            fixture.turnR19(value);
        else if (verb == "r6")
            fixture.turnR6(value);
        else if (verb == "tp3")
            fixture.setTP3(value);
        else
            fixture.setTP2(value);
        // Whichever of the four commands was given, the answer shows both test points as the
        // fixture reports them after the change, so the person sees the voltage that a
        // potentiometer position led to.
        char text[96];
        std::snprintf(text, sizeof text, "TP3 %.3f V, TP2 %.3f V\n", fixture.tp3(), fixture.tp2());
        return std::string(text);
    }
    // From here on the line belongs to the meter, and every path returns a text. A mistyped meter
    // command is therefore answered here and does not reach Command().
    if (verb != "meter")
        return std::nullopt;
    // A copy of the faults now in force. The branches below change one setting in it and hand the
    // whole set back, so the other faults stay as they were. Without setFaults() a change to the
    // copy has no effect on the meter.
    sim::Multimeter::Faults faults = meter.faults();
    if (what == "dcv" || what == "acv" || what == "ohm") {
        meter.setFunction(what == "dcv"   ? sim::MeterFunction::DCVolts
                          : what == "acv" ? sim::MeterFunction::ACVolts
                                          : sim::MeterFunction::Ohms);
        return "meter dial on " + what + "\n";
    }
    // Both words also drop the count left by "meter silent N". After "silent 3" an "unmute" thus
    // makes the meter answer the next request instead of skipping the rest of the three.
    if (what == "mute" || what == "unmute") {
        faults.silent = what == "mute";
        faults.silentRequests = 0;
        meter.setFaults(faults);
        return "meter " + what + "d\n";
    }
    if ((what == "silent" || what == "nuls") && !extra.empty()) {
        // Starts at -1 so that text std::stoi refuses and a negative count meet in the same test
        // below. Zero is a valid count and switches the effect off.
        int count = -1;
        try {
            count = std::stoi(extra);
        } catch (const std::exception&) {
        }
        if (count < 0)
            return "meter " + what + " takes a count\n";
        (what == "silent" ? faults.silentRequests : faults.leadingNuls) = count;
        meter.setFaults(faults);
        return "meter " + what + " " + extra + "\n";
    }
    // Points into the local copy, so one piece of code can set whichever fault was named. An
    // unknown name gives a null pointer, which the condition below tests before anything is
    // written through it.
    bool* flag = what == "short"      ? &faults.shortReplies
                 : what == "nodigits" ? &faults.noDigits
                 : what == "split"    ? &faults.split
                 : what == "two"      ? &faults.twoAtOnce
                 : what == "noise"    ? &faults.noise
                 : what == "nocr"     ? &faults.noCR
                                      : nullptr;
    if (flag && (extra == "on" || extra == "off")) {
        *flag = extra == "on";
        // Has to follow the write through flag, because it hands over the copy that flag points
        // into.
        meter.setFaults(faults);
        return "meter " + what + " " + extra + "\n";
    }
    // Reached for an unknown word after "meter" and also for a known fault without "on" or "off".
    return "unknown meter command: " + line + "\n";
}

// One command from standard input; the answer for the person typing.
std::string Command(sim::Simulator& simulator, const std::string& line) {
    // The line is split into words here, while rest below keeps the untouched text after the verb.
    // Commands with one fixed word use the split; plate names, fault rules and scripts, which may
    // contain spaces, use rest.
    std::istringstream words(line);
    std::string verb;
    std::string what;
    words >> verb;
    // A blank line gets an empty answer, so pressing Enter prints nothing. The return also keeps
    // an empty verb away from the search below.
    if (verb.empty())
        return {};
    // The verb is the first word, so the first match is the verb itself even with blanks before
    // it. The blank after the verb stays in rest: "late-start 5" gives " 5".
    const std::string rest = line.substr(line.find(verb) + verb.size());
    words >> what;
    std::string more;
    // True when no third word follows, which includes a line with no second word. Branches that
    // need an argument therefore test what as well.
    const bool single = !(words >> more);
    if (verb == "lid" && single && (what == "open" || what == "close")) {
        // The lambda carries a plain bool, so the change does not depend on the text of the line
        // while the simulator applies it.
        const bool closed = what == "close";
        simulator.update([closed](sim::Instrument& i) { i.lidClosed = closed; });
        return closed ? "lid closed\n" : "lid opened\n";
    }
    // Comes before the general plate branch, so a bare "in" or "out" sets whether a plate is there
    // and is not looked up as a preset or file.
    if (verb == "plate" && single && (what == "in" || what == "out")) {
        const bool in = what == "in";
        simulator.updatePlate([in](sim::Plate& p) { p.setPresent(in); });
        return in ? "plate in\n" : "plate out\n";
    }
    if (verb == "plate" && !what.empty()) {
        // Another plate, as a technician puts it in: a preset or a plate file.
        std::string plate = rest;
        // Trims blanks at both ends and leaves those inside, so a file named "my plate.txt" works
        // without quotes. A second word exists at this point, so both searches find a character.
        plate.erase(0, plate.find_first_not_of(" \t"));
        plate.erase(plate.find_last_not_of(" \t") + 1);
        // A trial on a plate of its own. A wrong name or a bad file throws here, where it becomes
        // an answer to the person, and the plate in the tray is left as it was.
        sim::Plate probe;
        if (!probe.usePreset(plate)) {
            try {
                probe.loadFile(plate);
            } catch (const std::exception& error) {
                return "plate: not a preset, and " + std::string(error.what()) + "\n";
            }
        }
        // Loads the preset or file again, this time into the simulator's own plate. The test for a
        // run in progress and the change are one call, so no run can be missed between asking and
        // changing.
        const bool changed = simulator.changePlate(
            [&plate](sim::Plate& p) {
                if (!p.usePreset(plate))
                    p.loadFile(plate);
            },
            sim::Clock::now());
        if (!changed)
            return "plate: refused while a run is in progress\n";
        return "plate " + plate + " in the tray\n";
    }
    // Unlike "power", which acts on the read-head fixture, this is the instrument's own switch.
    // The line stays open in both positions, so the program under test keeps its port.
    if (verb == "switch" && single && (what == "off" || what == "on")) {
        if (what == "off")
            simulator.powerOff();
        else
            simulator.powerOn();
        return what == "off" ? "switched off\n" : "switched on\n";
    }
    if (verb == "fault" || verb == "late-start") {
        std::string error;
        // "fault" is dropped and the remainder parsed, whereas "late-start" is itself the first
        // word of a rule and is put back in front: "late-start 5" is parsed as "late-start 5",
        // just as "fault late-start 5" is parsed as " late-start 5".
        const auto fault =
            sim::RunFault::Parse(verb == "fault" ? rest : verb + rest, &error);
        if (!fault)
            return "not a fault rule: " + error + "\n";
        simulator.addRunFault(*fault);
        return "fault added: " + fault->text() + "\n";
    }
    if (verb == "supplies" && single) {
        // A bare "supplies" also gets here, with an empty word, and is refused because it yields
        // no voltages.
        const auto volts = ParseSupplies(what);
        if (!volts)
            return "supplies takes six voltages separated by commas\n";
        simulator.update([&volts](sim::Instrument& i) { i.supplyVolts = *volts; });
        return "supplies set\n";
    }
    if (verb == "supply-raw") {
        std::string word;
        std::string extra;
        // This command has two arguments, one more than the split above covers, so the text after
        // the verb is read afresh.
        std::istringstream args(line.substr(line.find(verb) + verb.size()));
        int channel = -1;
        // The tests run from left to right: channel and word must both be read, a further word is
        // an error, and the channel must index one of the six converter channels.
        if (!(args >> channel >> word) || (args >> extra) || channel < 0 || channel > 5)
            return "supply-raw takes a channel 0-5 and a word HHHH or off\n";
        // Empty stands for "off": storing it takes the channel's fixed word away. A value replaces
        // whatever word the channel had before.
        std::optional<std::uint16_t> raw;
        if (word != "off") {
            if (word.size() != 4 ||
                word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "supply-raw takes a channel 0-5 and a word HHHH or off\n";
            // Exactly four hexadecimal digits got this far, so std::stoul cannot throw and the
            // result fits 16 bits. "0FA0" gives 4000 and the largest, "FFFF", gives 65535.
            raw = static_cast<std::uint16_t>(std::stoul(word, nullptr, 16));
        }
        simulator.update([channel, raw](sim::Instrument& i) {
            i.supplyRaw[static_cast<std::size_t>(channel)] = raw;
        });
        return raw ? "supply-raw set\n" : "supply-raw off\n";
    }
    if (verb == "interrupters" && !what.empty()) {
        // Takes "off" as the command only when it stands alone. Anything else, including "off"
        // with more words, goes to the script parser, which gets the full rest because scripts
        // such as "tray every 2" contain blanks.
        if (what == "off" && single) {
            simulator.update([](sim::Instrument& i) { i.interrupterScript.reset(); });
            return "interrupters off\n";
        }
        std::string error;
        auto script = sim::InterrupterScript::Parse(rest, &error);
        if (!script)
            return "interrupters: " + error + "\n";
        // Has to be read before the update below, which moves the script into the instrument and
        // leaves nothing dependable here to print.
        const std::string text = script->text();
        simulator.update(
            [&script](sim::Instrument& i) { i.interrupterScript = std::move(script); });
        return "interrupters play " + text + "\n";
    }
    if (verb == "clear" && single && what == "faults") {
        simulator.clearFaults();
        return "faults cleared\n";
    }
    // Requires the verb alone; "state x" falls through to the unknown command answer.
    if (verb == "state" && what.empty())
        return simulator.state(sim::Clock::now());
    // Adds the fault forms to the command list, since "fault RULE" cannot be typed without knowing
    // them. The answer to an unknown command leaves them out to stay short.
    if (verb == "help" && what.empty())
        return std::string(Commands) + sim::RunFault::Forms();
    return "unknown command: " + line + "\n" + std::string(Commands);
}

// Takes commands from standard input until a signal ends the program.
void Serve(sim::Simulator& simulator, sim::ReadHeadFixture* fixture, sim::Multimeter* meter,
           const sigset_t& signals) {
    // Turns false once standard input has ended or failed. The simulator goes on serving then, so
    // it can run with its input closed.
    bool input = true;
    std::string pending;
    // A zero timeout makes sigtimedwait() look for a pending signal and return at once, so the
    // loop can watch standard input as well.
    const timespec none{0, 0};
    while (true) {
        // The signals are blocked by main, so they wait as pending until they are taken here.
        // Returning, instead of dying in a handler, lets main's objects be destroyed in order.
        if (sigtimedwait(&signals, nullptr, &none) > 0)
            return;
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // Without input there is nothing to poll, and a closed input would be reported as ready
        // over and over, making the loop spin. Waiting for the signal alone uses no processor
        // time.
        if (!input) {
            int received = 0;
            sigwait(&signals, &received);
            return;
        }
        // The 200 ms limit is what bounds the wait for a signal that arrives while nobody types:
        // the loop comes round and looks again. A timeout and an interrupted poll are treated
        // alike.
        if (::poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the end of the input, and input turns false. A read that was interrupted or
        // had nothing to give leaves it true, and the loop tries again; other errors count as the
        // end.
        if (n <= 0) {
            input = n < 0 && (errno == EINTR || errno == EAGAIN);
            continue;
        }
        // One read may bring half a line or several lines. After "lid open\nsta" the loop below
        // runs "lid open" and leaves "sta" here until the rest arrives.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            // Removed before the command runs, so the continue below cannot meet the same line
            // again.
            pending.erase(0, end + 1);
            // Input with CR LF line ends would otherwise carry the CR into commands that use the
            // raw rest of the line, such as a fault rule.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The bench is asked first and the simulator gets what it declines. Both pointers are
            // null when no multimeter was requested, and bench words then count as unknown
            // commands.
            if (fixture && meter)
                if (const auto answer = BenchCommand(*fixture, *meter, line)) {
                    std::cout << *answer << std::flush;
                    continue;
                }
            // Flushed so that a person or script reading through a pipe sees the answer before
            // sending the next command.
            std::cout << Command(simulator, line) << std::flush;
        }
    }
}

} // namespace

// Works in two passes. The options are read and checked first, with their effects stored as
// functions; then the simulator is built, the stored changes are applied, and the line is opened.
// A bad option thus ends the program before a device exists, and the program on the other end does
// not meet a half-configured instrument.
int main(int argc, char* argv[]) {
    std::string link;
    std::string meterLink;
    std::string parameterFile;
    double scale = 1.0;
    bool trace = false;
    std::string serial;
    std::vector<int> erased;
    // Applied in the order of the command line, so when an option is repeated the later value
    // wins. The same holds for plateChanges.
    std::vector<std::function<void(sim::Instrument&)>> changes;
    std::vector<std::function<void(sim::Plate&)>> plateChanges;
    std::vector<sim::RunFault> faults;
    std::vector<std::pair<char, std::chrono::milliseconds>> checkpointWaits;
    int baud = 9600;

    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Advances the loop's own index, so the value is not read as an option on the next round.
        // Each call takes one argument; call it once per option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(std::string(option) + " needs a value");
            return argv[++i];
        };
        const auto version = [&]() {
            std::string v = value();
            if (v.size() != 4)
                Fail(std::string(option) + " takes four characters");
            return v;
        };
        // Both limits are included. The comparisons are false for "nan", so that is refused along
        // with text that is not wholly a number.
        const auto number = [&](double lowest, double highest) {
            const std::string text = value();
            try {
                std::size_t used = 0;
                const double v = std::stod(text, &used);
                if (used == text.size() && v >= lowest && v <= highest)
                    return v;
            } catch (const std::exception&) {
            }
            Fail(std::string(option) + " takes a number from " + std::to_string(lowest) + " to " +
                 std::to_string(highest) + ", not " + text);
        };
        if (option == "--help") {
            std::cout << FullUsage();
            return 0;
        } else if (option == "--plate") {
            const std::string plate = value();
            // Tried on a spare plate now, so a wrong name is reported with the usage text. The
            // real plate does not exist yet, and the stored function loads the preset or file
            // again later.
            sim::Plate probe;
            if (!probe.usePreset(plate)) {
                try {
                    probe.loadFile(plate);
                } catch (const std::exception& error) {
                    Fail("--plate: not a preset, and " + std::string(error.what()));
                }
            }
            plateChanges.push_back([plate](sim::Plate& p) {
                if (!p.usePreset(plate))
                    p.loadFile(plate);
            });
        } else if (option == "--light-source") {
            const std::string text = value();
            std::vector<double> fields;
            std::size_t start = 0;
            // The test is <= so that an empty field after a last comma is still visited and
            // refused. With "120,45,10" the fields start at 0, 4 and 7; the next start, 10,
            // exceeds the length 9 and ends the loop.
            while (start <= text.size()) {
                const std::size_t comma = std::min(text.find(',', start), text.size());
                const std::string field = text.substr(start, comma - start);
                try {
                    std::size_t used = 0;
                    fields.push_back(std::stod(field, &used));
                    // An empty list marks a bad field for the test below, which ends the loop.
                    // Text after the number, as in "45x", clears the values already read, so no
                    // partial list passes the count check.
                    if (used != field.size())
                        fields.clear();
                } catch (const std::exception&) {
                    fields.clear();
                }
                if (fields.empty())
                    break;
                start = comma + 1;
            }
            // Head and tray are required, width and change optional. A width of zero or less is
            // refused.
            if (fields.size() < 2 || fields.size() > 4 || (fields.size() > 2 && fields[2] <= 0))
                Fail("--light-source takes HEAD,TRAY[,WIDTH[,CHANGE]], not " + text);
            plateChanges.push_back([fields](sim::Plate& p) {
                // Starts from the source the plate already has, so a width or change that was not
                // given keeps the value of an earlier --plate light-source-dim, or the default
                // when there is no source.
                sim::LightSource source = p.lightSource().value_or(sim::LightSource{});
                source.head = fields[0];
                source.tray = fields[1];
                if (fields.size() > 2)
                    source.width = fields[2];
                if (fields.size() > 3)
                    source.changePerMinute = fields[3];
                // A plate without a light source gets the preset first. The source put together
                // above has to be set after it, or the preset's own would stay in place.
                if (!p.lightSource())
                    p.usePreset("light-source");
                p.setLightSource(source);
            });
        } else if (option == "--beacon-at") {
            const std::string text = value();
            std::istringstream fields(text);
            int tray = 0;
            int head = 0;
            char comma = 0;
            std::string rest;
            // The order is tray, then head, the reverse of --light-source. Text after the second
            // number is refused, so "10,20,30" does not pass as "10,20".
            if (!(fields >> tray >> comma >> head) || comma != ',' || (fields >> rest))
                Fail("--beacon-at takes TRAY,HEAD (two step counts), not " + text);
            plateChanges.push_back([tray, head](sim::Plate& p) { p.placeBeacon(tray, head); });
        } else if (option == "--no-plate") {
            plateChanges.push_back([](sim::Plate& p) { p.setPresent(false); });
        } else if (option == "--seed") {
            // The limit of 1e15 lies below 2^53, so each whole number in the range passes through
            // the double unchanged. A fraction is cut off.
            const auto seed = static_cast<std::uint64_t>(number(0, 1e15));
            plateChanges.push_back([seed](sim::Plate& p) { p.seed(seed); });
        } else if (option == "--noise") {
            const std::string noise = value();
            if (noise != "off" && noise != "on")
                Fail("--noise takes off or on");
            plateChanges.push_back([on = noise == "on"](sim::Plate& p) { p.setNoise(on); });
        } else if (option == "--dark-drift") {
            const std::string drift = value();
            if (drift != "off" && drift != "on")
                Fail("--dark-drift takes off or on");
            plateChanges.push_back([on = drift == "on"](sim::Plate& p) { p.setDarkDrift(on); });
        } else if (option == "--dead-time") {
            const double tau = number(0, 1e-3);
            plateChanges.push_back([tau](sim::Plate& p) { p.detector().deadTime = tau; });
        } else if (option == "--baud") {
            // The upper limit fits an int, and zero is allowed: Timing::lineTime() then returns no
            // delay.
            baud = static_cast<int>(number(0, 1e7));
        } else if (option == "--fault") {
            std::string error;
            const auto fault = sim::RunFault::Parse(value(), &error);
            if (!fault)
                Fail("--fault: " + error);
            faults.push_back(*fault);
        } else if (option == "--checkpoint-wait") {
            const std::string text = value();
            std::size_t used = 0;
            long wait = -1;
            try {
                // Needs a letter, "=" and at least one more character. "T=300" passes "300" to
                // std::stol and sets used to 3, which equals the length 5 less 2.
                if (text.size() > 2 && text[1] == '=')
                    wait = std::stol(text.substr(2), &used);
            } catch (const std::exception&) {
                wait = -1;
            }
            // Text shorter than two characters is refused by the first test, since wait is still
            // -1, so text[0] is not read from an empty value. "T=30x" fails because used is 2
            // while 3 characters follow the sign.
            if (wait < 0 || wait > 60000 || used != text.size() - 2 ||
                !std::isalnum(static_cast<unsigned char>(text[0])))
                Fail("--checkpoint-wait takes a checkpoint letter, \"=\" and milliseconds (0 to "
                     "60000), e.g. T=300, not " +
                     text);
            checkpointWaits.emplace_back(text[0], std::chrono::milliseconds(wait));
        } else if (option == "--link") {
            link = value();
        } else if (option == "--multimeter-link") {
            meterLink = value();
        } else if (option == "--parameters") {
            parameterFile = value();
        } else if (option == "--time-scale") {
            try {
                scale = std::stod(value());
            } catch (const std::exception&) {
                Fail("--time-scale takes a number");
            }
            if (scale < 0)
                Fail("--time-scale cannot be negative");
        } else if (option == "--serial") {
            serial = value();
        } else if (option == "--boot-version") {
            // version() runs while the option is read, not when the change is applied, so the
            // argument is taken in its turn and a wrong length is reported at once.
            changes.push_back([v = version()](sim::Instrument& i) { i.bootVersion = v; });
        } else if (option == "--firmware") {
            changes.push_back([v = version()](sim::Instrument& i) { i.firmwareVersion = v; });
        } else if (option == "--softlogic") {
            changes.push_back([v = version()](sim::Instrument& i) { i.softlogicVersion = v; });
        } else if (option == "--firmware-after") {
            changes.push_back(
                [v = version()](sim::Instrument& i) { i.firmwareVersionAfterDownload = v; });
        } else if (option == "--softlogic-after") {
            changes.push_back(
                [v = version()](sim::Instrument& i) { i.softlogicVersionAfterDownload = v; });
        } else if (option == "--pumps") {
            std::string letters = value();
            // One letter per pump, in capitals. The length is checked along with the letters
            // because the field of the reply has three places.
            if (letters.size() != 3 || letters.find_first_not_of("XNY") != std::string::npos)
                Fail("--pumps takes three of the letters X, N, Y");
            changes.push_back([letters](sim::Instrument& i) { i.pumpLetters = letters; });
        } else if (option == "--pump-count") {
            changes.push_back([](sim::Instrument& i) { i.pumpField = sim::PumpField::Count; });
        } else if (option == "--boot-state") {
            changes.push_back([](sim::Instrument& i) { i.bootState = true; });
        } else if (option == "--damaged-firmware") {
            changes.push_back([](sim::Instrument& i) { i.firmwareDamaged = true; });
        } else if (option == "--damaged-softlogic") {
            changes.push_back([](sim::Instrument& i) { i.softlogicDamaged = true; });
        } else if (option == "--supplies") {
            const auto volts = ParseSupplies(value());
            if (!volts)
                Fail("--supplies takes six voltages separated by commas");
            changes.push_back([volts = *volts](sim::Instrument& i) { i.supplyVolts = volts; });
        } else if (option == "--lid-open") {
            changes.push_back([](sim::Instrument& i) { i.lidClosed = false; });
        } else if (option == "--interrupters") {
            std::string error;
            const auto script = sim::InterrupterScript::Parse(value(), &error);
            if (!script)
                Fail("--interrupters: " + error);
            changes.push_back([script](sim::Instrument& i) { i.interrupterScript = script; });
        } else if (option == "--erased") {
            const std::string list = value();
            std::size_t start = 0;
            // Splits as --light-source does, so a trailing comma gives an empty item and is
            // refused.
            while (start <= list.size()) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                const std::string item = list.substr(start, comma - start);
                int number = -1;
                // Digits only, and two at most, so std::stoi can neither throw nor overflow.
                // Anything else leaves -1, which the range test below refuses.
                if (!item.empty() && item.find_first_not_of("0123456789") == std::string::npos &&
                    item.size() <= 2)
                    number = std::stoi(item);
                if (number < sim::FirstRecordParameter || number > sim::LastParameter)
                    Fail("--erased takes record parameter numbers 20 to 60, separated by commas");
                erased.push_back(number);
                start = comma + 1;
            }
        } else if (option == "--trace") {
            trace = true;
        } else {
            Fail("unknown option " + std::string(option));
        }
    }

    // The serving thread must not take the signals that end the program.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Threads inherit the mask of the thread that starts them, so this has to come before the
    // first PtyServer. Blocked signals stay pending until Serve() takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // Starts from the realistic pace to keep its 90-second session lapse, then replaces scale
        // and baud. With a scale of 0.5 the 20 ms reply latency becomes 10 ms.
        sim::Timing timing = sim::Timing::Realistic();
        timing.scale = scale;
        timing.baud = baud;
        sim::Simulator simulator(timing, parameterFile);
        // Done before the server exists, so the first identity reply already shows the versions,
        // pumps and damage asked for.
        for (const auto& change : changes)
            simulator.update(change);
        // By hand the plate glows, flashes after an injection and now and then spikes.
        simulator.updatePlate(
            [seed = static_cast<std::uint64_t>(std::time(nullptr))](sim::Plate& p) {
                // A seed from the clock makes the readings differ from start to start. The stored
                // plate changes run after this, so --seed replaces it and gives repeatable
                // readings.
                p.seed(seed);
                p.setSpikeProbability(0.002);
            });
        for (const auto& change : plateChanges)
            simulator.updatePlate(change);
        for (const auto& fault : faults)
            simulator.addRunFault(fault);
        for (const auto& [letter, wait] : checkpointWaits)
            simulator.setCheckpointWindow(letter, wait);
        // Without --serial the parameter stays as the store holds it, which matters with a
        // parameter file that already has a serial number.
        if (!serial.empty())
            simulator.setParameter(sim::SerialNumberParameter, sim::TextWord(serial));
        for (const int number : erased)
            simulator.eraseRecord(number);
        // Keeps trace lines whole when they come from the serving thread and from a command at the
        // same time. It is declared outside the condition because the trace function holds a
        // reference to it for as long as the simulator runs.
        std::mutex output;
        if (trace)
            simulator.setTrace([&output](const std::string& line) {
                std::lock_guard lock(output);
                std::cerr << line << '\n';
            });

        // Declared after the simulator and so destroyed before it: serving stops while the
        // simulator is still there to be called.
        sim::PtyServer server(simulator);
        if (!link.empty())
            server.linkAs(link);
        // The path is the first line on standard output and is flushed at once, so a script can
        // read it and open the device. The note about the link goes to standard error to keep it
        // apart.
        std::cout << server.devicePath() << std::endl;
        if (!link.empty())
            std::cerr << "linked as " << link << '\n';

        // These three outlive the block below and stay null without --multimeter-link. They are
        // destroyed in reverse: the server stops first, then the meter it serves goes, then this
        // hold on the fixture.
        std::shared_ptr<sim::ReadHeadFixture> fixture;
        std::unique_ptr<sim::Multimeter> meter;
        std::unique_ptr<sim::PtyServer> meterServer;
        if (!meterLink.empty()) {
            fixture = std::make_shared<sim::ReadHeadFixture>();
            // The plate and the multimeter share one fixture, so a turn of a potentiometer or a
            // change of the light made through BenchCommand() acts on the object that both of them
            // use.
            simulator.updatePlate([fixture](sim::Plate& p) { p.setReadHeadFixture(fixture); });
            // A reply of 13 characters takes some 60 ms at 2400 baud.
            meter = std::make_unique<sim::Multimeter>(fixture,
                                                      std::chrono::milliseconds(baud > 0 ? 60 : 0));
            meterServer = std::make_unique<sim::PtyServer>(*meter);
            meterServer->linkAs(meterLink);
            // Printed after the simulator's path; a reader tells the two devices apart by this
            // order.
            std::cout << meterServer->devicePath() << std::endl;
            std::cerr << "multimeter linked as " << meterLink << '\n';
        }

        // Runs on the main thread until a signal arrives. The objects above are destroyed after it
        // returns.
        Serve(simulator, fixture.get(), meter.get(), signals);
    } catch (const std::exception& error) {
        // Failures after the options were accepted, such as a link that cannot be made, end here
        // with status 1 and without the usage text, since the command line was in order.
        std::cerr << "corvida-simulator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
