/*
 * Turns one-line text rules into faults that spoil, withhold or multiply a run's reports. Parse
 * reads a rule and text writes one back, both leaning on the same tables of names. For each report
 * takes decides whether the rule applies, and apply then builds the frames that go out in its
 * place. takes counts matches as it goes, so it should see each report once and in order; apply
 * neither checks the match nor changes the rule. Edits inside a payload find their places from its
 * semicolons or from fixed offsets at its start.
 */
#include "simulator/RunFault.h"

#include <cctype>
#include <charconv>

namespace sim {
namespace {

using Kind = RunFault::Kind;
using Part = RunFault::Part;

// An empty type lets the rule match every report type. The views refer to string literals, so they
// stay valid for the whole program.
struct KindName {
    Kind kind;
    std::string_view name;
    std::string_view arguments; // as the forms show them
    std::string_view type;      // the report type the rule applies to unless told
};

// Parse, text and Forms all read this table, so a new kind needs a row here to be recognized,
// printed and listed. The first row doubles as the fallback of NameOf.
const KindName Kinds[] = {
    {Kind::Drop, "drop", "", ""},
    {Kind::NoRecipeTerminator, "no-recipe-terminator", "", "B4"},
    {Kind::NoMeasurementsTerminator, "no-measurements-terminator", "", "B4"},
    {Kind::Field, "field", "row|column|tag|stamp|readings|request|instrument|sensor|recipe=TEXT",
     ""},
    {Kind::Readings81, "readings-81", "", "B4"},
    {Kind::Reading, "reading", "TEXT", "B4"},
    {Kind::Duplicate, "duplicate", "", ""},
    {Kind::Swap, "swap", "WELL WELL", ""},
    {Kind::MissingPass, "missing-pass", "", "B4"},
    {Kind::ExtraPass, "extra-pass", "", "B4"},
    {Kind::OtherHost, "other-host", "C", ""},
    {Kind::UnknownLetter, "unknown-letter", "[C]", "BN"},
    {Kind::StatusText, "status-text", "TEXT", "B6"},
    {Kind::EndRun, "end", "DIGIT TEXT", ""},
    {Kind::Silence, "silence", "", ""},
    {Kind::HangUp, "hang-up", "", ""},
    {Kind::LidOpened, "lid-open", "", ""},
    {Kind::NoPlate, "no-plate", "", ""},
    {Kind::PumpFault, "pump-fault", "1|2", ""},
    {Kind::Cut, "cut", "N", ""},
    {Kind::Add, "add", "WELL", "B4"},
    {Kind::LateStart, "late-start", "SECONDS", ""},
};

const std::pair<Part, std::string_view> Parts[] = {
    {Part::Row, "row"},
    {Part::Column, "column"},
    {Part::Tag, "tag"},
    {Part::Stamp, "stamp"},
    {Part::Readings, "readings"},
    {Part::Request, "request"},
    {Part::Instrument, "instrument"},
    {Part::Sensor, "sensor"},
    {Part::Recipe, "recipe"},
};

const KindName& NameOf(Kind kind) {
    for (const KindName& k : Kinds)
        if (k.kind == kind)
            return k;
    return Kinds[0];
}

// Words of a text form; "..." keeps blanks inside one word.
std::optional<std::vector<std::string>> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            word = std::string(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t')
                word += text[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Empty text needs the marks too, since Words would otherwise find no word there at all.
std::string Quoted(const std::string& text) {
    if (!text.empty() && text.find(' ') == std::string::npos && text.find('"') == std::string::npos)
        return text;
    return "\"" + text + "\"";
}

// Accepts whole numbers from 1 up and nothing around them: "12x", "0", "-3", an empty text and a
// number too large for int all give no value.
std::optional<int> Whole(const std::string& text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

// "A05", "A5", "X0", "T00".
std::optional<PlatePosition> Position(const std::string& text) {
    if (text.size() < 2 || text.size() > 3)
        return std::nullopt;
    // Lower-case rows are accepted. The cast is needed because toupper is undefined for negative
    // char values.
    const char row = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    int column = 0;
    const auto result = std::from_chars(text.data() + 1, text.data() + text.size(), column);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    // Rows A to H take columns 0 to 12, while X and T take column 0 alone: "a5" gives A with 5,
    // and "X1" is refused.
    const bool well = row >= 'A' && row <= 'H' && column >= 0 && column <= 12;
    const bool outside = (row == 'X' || row == 'T') && column == 0;
    if (!well && !outside)
        return std::nullopt;
    return PlatePosition{row, column};
}

// The pieces of a B4 or BN payload: p the ";" after the recipe name, q the
// ";" after the readings (B4).
struct Layout {
    // npos marks a semicolon that was not found, and q also stays npos for types other than B4.
    std::size_t p = std::string::npos;
    std::size_t q = std::string::npos;
};

Layout LayoutOf(const InstrumentFrame& f) {
    Layout l;
    // The search starts behind the three characters of the position.
    l.p = f.payload.find(';', 3);
    if (f.type == "B4" && l.p != std::string::npos)
        l.q = f.payload.find(';', l.p + 15);
    return l;
}

// string::replace throws when the start lies past the end, so a payload too short for the edit is
// left as it is. A count reaching past the end is cut to what is there.
void Replace(std::string& payload, std::size_t from, std::size_t count, const std::string& text) {
    if (from <= payload.size())
        payload.replace(from, count, text);
}

} // namespace

std::string RunFault::Forms() {
    std::string forms;
    for (const KindName& k : Kinds) {
        forms += "  ";
        forms += k.name;
        if (!k.arguments.empty()) {
            forms += ' ';
            forms += k.arguments;
        }
        forms += '\n';
    }
    forms += "each followed by any of: on B4|BN|B6  at POSITION (A05, X00)  recipe NAME  tag C  "
             "letter C  #N (the n-th match)  times N\n";
    return forms;
}

// Reads the kind, then its own arguments, then the options in any order. The first problem ends
// the parse with no rule, and its message is stored if error is not null.
std::optional<RunFault> RunFault::Parse(std::string_view text, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<RunFault> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    const auto words = Words(text);
    if (!words)
        return fail("a quotation mark is not closed");
    if (words->empty())
        return fail("no rule given");
    const KindName* kind = nullptr;
    for (const KindName& k : Kinds)
        if (k.name == (*words)[0])
            kind = &k;
    if (!kind)
        return fail("unknown fault " + (*words)[0]);
    RunFault fault(kind->kind);
    // The kind's default type comes first, so that a field of a status report or a later "on" can
    // replace it.
    fault.type_ = std::string(kind->type);
    std::size_t i = 1;
    // Hands out the next word and moves on, or gives nothing and stays put when the words have run
    // out.
    const auto argument = [&]() -> std::optional<std::string> {
        if (i >= words->size())
            return std::nullopt;
        return (*words)[i++];
    };
    const std::string name(kind->name);
    switch (kind->kind) {
    case Kind::Field: {
        const auto a = argument();
        // A missing word and a word without "=" get the same message. The first "=" splits, so the
        // text may contain more of them or be empty.
        const std::size_t eq = a ? a->find('=') : std::string::npos;
        if (eq == std::string::npos)
            return fail("field needs NAME=TEXT");
        const std::string part = a->substr(0, eq);
        bool found = false;
        for (const auto& [p, n] : Parts)
            if (n == part) {
                fault.part_ = p;
                found = true;
            }
        if (!found)
            return fail("unknown field " + part);
        fault.text_ = a->substr(eq + 1);
        // These two parts exist in status payloads, and apply ignores them in other types.
        if (fault.part_ == Part::Request || fault.part_ == Part::Instrument)
            fault.type_ = "B6";
        break;
    }
    case Kind::Reading:
    case Kind::StatusText: {
        const auto a = argument();
        if (!a)
            return fail(name + " needs its text");
        fault.text_ = *a;
        break;
    }
    case Kind::Swap: {
        const auto a = argument();
        const auto b = argument();
        const auto pa = a ? Position(*a) : std::nullopt;
        const auto pb = b ? Position(*b) : std::nullopt;
        if (!pa || !pb)
            return fail("swap needs two positions (A01 A02)");
        fault.swapA_ = *pa;
        fault.swapB_ = *pb;
        break;
    }
    case Kind::OtherHost: {
        const auto a = argument();
        if (!a || a->size() != 1)
            return fail("other-host needs one address character");
        fault.character_ = (*a)[0];
        break;
    }
    case Kind::UnknownLetter:
        fault.character_ = 'Z';
        // The letter is optional. A longer word stays where it is for the option loop: in
        // "unknown-letter on BN" the letter remains Z and "on" is read as an option.
        if (i < words->size() && (*words)[i].size() == 1) {
            fault.character_ = (*words)[i][0];
            ++i;
        }
        break;
    case Kind::EndRun: {
        const auto digit = argument();
        // Any hexadecimal digit is accepted and stored in upper case, so a becomes A.
        if (!digit || digit->size() != 1 || !std::isxdigit(static_cast<unsigned char>((*digit)[0])))
            return fail("end needs a REQUEST digit and a text");
        const auto t = argument();
        if (!t)
            return fail("end needs a REQUEST digit and a text");
        fault.character_ = static_cast<char>(std::toupper(static_cast<unsigned char>((*digit)[0])));
        fault.text_ = *t;
        break;
    }
    case Kind::PumpFault: {
        const auto a = argument();
        if (!a || (*a != "1" && *a != "2"))
            return fail("pump-fault needs the pump, 1 or 2");
        fault.pump_ = (*a)[0] - '0';
        break;
    }
    case Kind::Cut: {
        const auto a = argument();
        const auto n = a ? Whole(*a) : std::nullopt;
        if (!n)
            return fail("cut needs how many characters go out (1 or more)");
        fault.cut_ = *n;
        break;
    }
    case Kind::Add: {
        const auto a = argument();
        const auto well = a ? Position(*a) : std::nullopt;
        if (!well)
            return fail("add needs the well of the added report (H12)");
        fault.swapA_ = *well;
        break;
    }
    case Kind::LateStart: {
        const auto a = argument();
        const auto n = a ? Whole(*a) : std::nullopt;
        if (!n)
            return fail("late-start needs how many seconds the answer is held (1 or more)");
        fault.lateSeconds_ = *n;
        // Returns before the option loop, because this rule matches no report and has nothing to
        // filter.
        if (i < words->size())
            return fail("late-start takes nothing more");
        return fault;
    }
    default:
        break;
    }
    // An option given twice keeps its last value.
    while (i < words->size()) {
        const std::string option = (*words)[i++];
        // "#2" is complete in one word, while every other option takes the next word as its value.
        // A bare "#" is not an ordinal and ends in an error below.
        if (option.size() > 1 && option[0] == '#') {
            const auto n = Whole(option.substr(1));
            if (!n)
                return fail("bad ordinal " + option);
            fault.ordinal_ = n;
            continue;
        }
        const auto value = argument();
        if (!value)
            return fail(option + " needs a value");
        if (option == "on") {
            if (*value != "B4" && *value != "BN" && *value != "B6")
                return fail("reports are B4, BN or B6, not " + *value);
            fault.type_ = *value;
        } else if (option == "at") {
            const auto p = Position(*value);
            if (!p)
                return fail("bad position " + *value);
            fault.position_ = *p;
        } else if (option == "recipe") {
            fault.recipe_ = *value;
        } else if (option == "tag" && value->size() == 1) {
            fault.tag_ = (*value)[0];
        } else if (option == "letter" && value->size() == 1) {
            fault.letter_ = (*value)[0];
        } else if (option == "times" && Whole(*value)) {
            fault.remaining_ = Whole(*value);
        } else {
            return fail("cannot read " + option + " " + *value);
        }
    }
    return fault;
}

// Writes the kind and its arguments first and the options after them, in the order Parse expects.
// Options that were not given are left out.
std::string RunFault::text() const {
    const KindName& k = NameOf(kind_);
    std::string t(k.name);
    switch (kind_) {
    case Kind::Field:
        for (const auto& [p, n] : Parts)
            if (p == part_)
                t += " " + std::string(n) + "=" + text_;
        break;
    case Kind::Reading:
    case Kind::StatusText:
        t += " " + Quoted(text_);
        break;
    case Kind::Swap:
        t += " " + swapA_.label() + " " + swapB_.label();
        break;
    case Kind::OtherHost:
    case Kind::UnknownLetter:
        t += std::string(" ") + character_;
        break;
    case Kind::EndRun:
        t += std::string(" ") + character_ + " " + Quoted(text_);
        break;
    case Kind::PumpFault:
        t += " " + std::to_string(pump_);
        break;
    case Kind::Cut:
        t += " " + std::to_string(cut_);
        break;
    case Kind::Add:
        t += " " + swapA_.label();
        break;
    case Kind::LateStart:
        return t + " " + std::to_string(lateSeconds_);
    default:
        break;
    }
    // The type appears only where it differs from the kind's default. A field rule for the request
    // therefore shows "on B6", even if the rule did not say so.
    if (!type_.empty() && type_ != k.type)
        t += " on " + type_;
    if (position_)
        t += " at " + position_->label();
    if (recipe_)
        t += " recipe " + *recipe_;
    if (tag_)
        t += std::string(" tag ") + *tag_;
    if (letter_)
        t += std::string(" letter ") + *letter_;
    if (ordinal_)
        t += " #" + std::to_string(*ordinal_);
    // This is the number still left, not the one first given: a rule with "times 3" shows "times
    // 2" after one match.
    if (remaining_)
        t += " times " + std::to_string(*remaining_);
    return t;
}

// Tests every filter first and counts afterwards, so a report that fails one of them uses up
// neither the ordinal nor the repetitions.
bool RunFault::takes(const RunReport& report) {
    if (expired() || kind_ == Kind::LateStart)
        return false;
    const std::string& type = report.frame.type;
    if (!type_.empty() && type_ != type)
        return false;
    // Status reports are passed over here, since their payload does not begin with a position to
    // exchange.
    if (kind_ == Kind::Swap) {
        if (type != "B4" && type != "BN")
            return false;
        if (!(report.position == swapA_) && !(report.position == swapB_))
            return false;
    }
    // Run fills in a position for status reports too, but their payload does not show it, so a
    // rule with "at" leaves them alone.
    if (position_ && (type == "B6" || !(report.position == *position_)))
        return false;
    if (recipe_ && report.recipe != *recipe_)
        return false;
    // Fields the run did not fill are 0 or empty. A checkpoint report has no tag, for example, so
    // a rule for tag K passes over it.
    if (tag_ && report.tag != *tag_)
        return false;
    if (letter_ && report.letter != *letter_)
        return false;
    // Counts the reports that fit the rest of the rule, not all reports: "drop on BN letter K #2"
    // takes the second K notice. With an ordinal, the rule matches at most once.
    ++seen_;
    if (ordinal_ && seen_ != *ordinal_)
        return false;
    if (remaining_)
        --*remaining_;
    return true;
}

// Works on a copy, so the caller's report stays unchanged. An empty result means nothing is sent
// in its place, and two frames go out in the order given.
std::vector<InstrumentFrame> RunFault::apply(const RunReport& report) const {
    InstrumentFrame f = report.frame;
    std::string& p = f.payload;
    // The places are found once, before any edit. That suffices because each case changes the
    // payload in one spot.
    const Layout l = LayoutOf(f);
    const bool b4 = f.type == "B4" && l.p != std::string::npos && l.q != std::string::npos;
    switch (kind_) {
    // For these kinds the report is simply withheld; nothing further that a kind may stand for
    // happens here.
    case Kind::Drop:
    case Kind::MissingPass:
    case Kind::Silence:
    case Kind::HangUp:
    case Kind::LidOpened:
    case Kind::EndRun:
    case Kind::PumpFault:
        return {};
    case Kind::NoRecipeTerminator:
        // A status payload can contain a semicolon as well, but there it does not end a recipe
        // name.
        if (l.p != std::string::npos && f.type != "B6")
            p.erase(l.p, 1);
        break;
    case Kind::NoMeasurementsTerminator:
        if (b4)
            p.erase(l.q, 1);
        break;
    case Kind::Field:
        // In a status payload the instrument digit is at 0, the tag at 1 and the request at 2.
        // Other parts leave the frame as it is.
        if (f.type == "B6") {
            if (part_ == Part::Instrument)
                Replace(p, 0, 1, text_);
            else if (part_ == Part::Request)
                Replace(p, 2, 1, text_);
            else if (part_ == Part::Tag)
                Replace(p, 1, 1, text_);
            break;
        }
        switch (part_) {
        case Part::Row:
            Replace(p, 0, 1, text_);
            break;
        case Part::Column:
            Replace(p, 1, 2, text_);
            break;
        case Part::Recipe:
            // The name fills everything from 3 up to the semicolon: in "A05Flash;" five characters
            // are replaced. The new name may have another length.
            if (l.p != std::string::npos)
                Replace(p, 3, l.p - 3, text_);
            break;
        case Part::Tag:
            // In a checkpoint payload this same place holds the checkpoint letter, so there a tag
            // rule changes the letter.
            if (l.p != std::string::npos)
                Replace(p, l.p + 1, 1, text_);
            break;
        case Part::Sensor:
            if (b4)
                Replace(p, l.p + 2, 1, text_);
            break;
        case Part::Stamp:
            if (b4)
                Replace(p, l.p + 3, 8, text_);
            break;
        case Part::Readings:
            // With p at 8 and q at 30, seven characters from 23 on are replaced, and the semicolon
            // that closes them stays.
            if (b4)
                Replace(p, l.p + 15, l.q - l.p - 15, text_);
            break;
        case Part::Request:
        case Part::Instrument:
            break;
        }
        break;
    case Kind::Readings81:
        if (b4) {
            const std::string readings = p.substr(l.p + 15, l.q - l.p - 15);
            // Without a comma, find gives npos and the single reading is taken whole. "100,200"
            // becomes 81 times "100", joined by 80 commas.
            const std::string first = readings.substr(0, readings.find(','));
            std::string many;
            for (int k = 0; k < 81; ++k)
                many += (k ? "," : "") + first;
            Replace(p, l.p + 15, l.q - l.p - 15, many);
        }
        break;
    case Kind::Reading:
        if (b4) {
            // The first reading ends at a comma or, if it is the only one, at the closing
            // semicolon. b4 guarantees that semicolon, so the search cannot fail.
            const std::size_t end = p.find_first_of(",;", l.p + 15);
            Replace(p, l.p + 15, end - l.p - 15, text_);
        }
        break;
    case Kind::Duplicate:
    case Kind::ExtraPass:
        return {f, f};
    case Kind::Add: {
        // A status report has no position to overwrite, so it goes out alone and unchanged.
        if (f.type != "B4" && f.type != "BN")
            break;
        InstrumentFrame added = f;
        Replace(added.payload, 0, 3, swapA_.label());
        // The added report goes out ahead of the real one and differs from it in the position
        // alone.
        return {added, f};
    }
    case Kind::Swap: {
        // takes let the report through because it is at one of the two positions, so anything not
        // at the first belongs to the second. Each report goes out under the other's label.
        const PlatePosition other = report.position == swapA_ ? swapB_ : swapA_;
        Replace(p, 0, 3, other.label());
        break;
    }
    case Kind::OtherHost:
        f.address = character_;
        break;
    case Kind::UnknownLetter:
        // The letter comes right after the semicolon; the length test covers a payload that ends
        // there.
        if (f.type == "BN" && l.p != std::string::npos && l.p + 1 < p.size())
            p[l.p + 1] = character_;
        break;
    case Kind::StatusText:
        // The first four characters, which hold the status codes, stay. The old text is dropped
        // and the new one closed with a semicolon.
        if (f.type == "B6" && p.size() >= 4)
            p = p.substr(0, 4) + text_ + ";";
        break;
    case Kind::NoPlate:
    case Kind::Cut: // the line carries the frame's beginning only (Simulator)
    case Kind::LateStart:
        break;
    }
    return {f};
}

} // namespace sim
