#pragma once

// Faults a run commits on demand, one rule per fault: what to do to which of
// the run's reports (type, position, recipe, tag, letter, the n-th match).
// Every rule has a one-line text form, for the command line, the simulator's
// standard input and test tables:
//
//   drop on B4 at B07 tag A #2
//   field readings= on B4 at A01
//   reading Over on B4 at C03
//   end 7 "Move error: tray" on BN letter q #3
//   swap A01 A02
//   lid-open on BN letter q
//   cut 12 on B4 at A02
//   add H12 at A02 #1
//   late-start 7
//
//   simulator.addRunFault(RunFault::Parse("duplicate on B4 at A05"));

#include "simulator/Run.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

class RunFault {
public:
    enum class Kind {
        Drop,                     // the report is not sent
        NoRecipeTerminator,       // B4, BN: the ";" after the recipe name removed
        NoMeasurementsTerminator, // B4: the ";" after the readings removed
        Field,                    // a field replaced by a text (empty: removed)
        Readings81,               // B4: 81 readings
        Reading,                  // B4: one reading replaced by a text
        Duplicate,                // the report sent twice
        Swap,                     // B4, BN: the reports of two wells carry each other's labels
        MissingPass,              // B4: a loop pass's report missing
        ExtraPass,                // B4: a loop pass's report sent once more
        OtherHost,                // the report addressed to another host
        UnknownLetter,            // BN: another checkpoint letter
        StatusText,               // B6: this status text
        EndRun,                   // instead of the report, the run ends with this REQUEST digit
        Silence,                  // from this report on nothing more of the run is sent
        HangUp,                   // the line hangs up at this report
        LidOpened,                // the lid opens at this report
        NoPlate,                  // the plate is gone from this report on
        PumpFault,                // the pump fails here: the run ends naming it
        Cut,                      // only the frame's first characters go out: it never completes
        Add,                      // B4, BN: a copy labelled with another well sent just before
        LateStart,                // the answer to the next "Start run!" held this many seconds
                                  // while the run goes on (a request-level delay)
    };

    // Fields a Field rule can replace.
    enum class Part { Row, Column, Tag, Stamp, Readings, Request, Instrument, Sensor, Recipe };

    explicit RunFault(Kind kind) : kind_(kind) {}
    // The rule of a text form; nullopt with `error` set when it is not one.
    static std::optional<RunFault> Parse(std::string_view text, std::string* error = nullptr);
    // The text form (Parse(f.text()) gives the same rule).
    std::string text() const;
    // What the text forms look like, one line each.
    static std::string Forms();

    Kind kind() const { return kind_; }
    RunFault& on(std::string type) {
        type_ = std::move(type);
        return *this;
    }
    RunFault& at(PlatePosition position) {
        position_ = position;
        return *this;
    }
    RunFault& recipe(std::string name) {
        recipe_ = std::move(name);
        return *this;
    }
    RunFault& tag(char tag) {
        tag_ = tag;
        return *this;
    }
    RunFault& letter(char letter) {
        letter_ = letter;
        return *this;
    }
    RunFault& nth(int ordinal) {
        ordinal_ = ordinal;
        return *this;
    }
    RunFault& times(int count) {
        remaining_ = count;
        return *this;
    }
    RunFault& withText(std::string text) {
        text_ = std::move(text);
        return *this;
    }
    RunFault& withCharacter(char c) {
        character_ = c;
        return *this;
    }
    RunFault& field(Part part, std::string text) {
        part_ = part;
        text_ = std::move(text);
        return *this;
    }
    RunFault& wells(PlatePosition a, PlatePosition b) {
        swapA_ = a;
        swapB_ = b;
        return *this;
    }
    RunFault& pump(int n) {
        pump_ = n;
        return *this;
    }
    // Add: the well whose report comes before the one the rule takes.
    RunFault& added(PlatePosition well) {
        swapA_ = well;
        return *this;
    }
    // LateStart: how long the answer is held.
    RunFault& lateBy(int seconds) {
        lateSeconds_ = seconds;
        return *this;
    }
    // Cut: how many characters of the frame (from its "(") go out.
    RunFault& cutAfter(int characters) {
        cut_ = characters;
        return *this;
    }

    // Does the rule take this report (counting it toward its n-th)?
    bool takes(const RunReport& report);
    bool expired() const { return remaining_ && *remaining_ <= 0; }

    // The frames the report becomes under this rule (none: dropped).
    std::vector<InstrumentFrame> apply(const RunReport& report) const;

    char character() const { return character_; }
    const std::string& textArgument() const { return text_; }
    int pumpNumber() const { return pump_; }
    int cutLength() const { return cut_; }
    int lateSeconds() const { return lateSeconds_; }
    PlatePosition addedWell() const { return swapA_; }
    PlatePosition swapA() const { return swapA_; }
    PlatePosition swapB() const { return swapB_; }

private:
    Kind kind_;
    std::string type_;
    std::optional<PlatePosition> position_;
    std::optional<std::string> recipe_;
    std::optional<char> tag_;
    std::optional<char> letter_;
    std::optional<int> ordinal_;
    std::optional<int> remaining_;
    int seen_ = 0;
    std::string text_;
    char character_ = 0;
    Part part_ = Part::Readings;
    PlatePosition swapA_{}, swapB_{};
    int pump_ = 1;
    int cut_ = 1;
    int lateSeconds_ = 0;
};

} // namespace sim
