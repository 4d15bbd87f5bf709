/*
 * Plays the instrument's end of the line against a host program, on time points the caller passes
 * in. Bytes enter through receive, which cuts them into frames, lets handle decide who may be
 * answered, and puts the replies into an outbox sorted by due time; takeDue hands out what is due
 * and nextDue says when to call again. A started run is moved on by both calls, and its reports
 * pass the run faults before they join the same outbox. Public methods take mutex_, while the
 * private helpers expect it to be held already. The wake-up callback is called after the lock is
 * released.
 */
#include "simulator/Simulator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

namespace sim {
namespace {

// REQUEST status digits this instrument reports.
constexpr char RequestDone = '0';
constexpr char RequestInProgress = '1';
constexpr char RequestRefused = '2';
constexpr char RequestMechanismStuck = '7';
constexpr char RequestTerminated = '9';

// INSTRUMENT status digits besides the idle one.
constexpr char InstrumentBusy = '4';
// Reported for as long as runInProgressLocked holds, and also in the acknowledgement of a motor
// calibration, which is not a run.
constexpr char InstrumentRunning = '5';

// Status characters of the parameter reply C2.
constexpr char ParameterOk = '0';
constexpr char ParameterUnknown = '2';
constexpr char ParameterMalformed = '3';
// Tells a parameter that exists but holds nothing from one whose number does not exist, which gets
// ParameterUnknown.
constexpr char ParameterErased = '4';

// Status characters of the download reply E2.
constexpr char DownloadNext = '0';
constexpr char DownloadBadMemory = '2';
// Answers the request that begins a download; an accepted data record gets DownloadNext and the
// closing record DownloadComplete.
constexpr char DownloadReady = '3';
constexpr char DownloadBadChecksum = '5';
constexpr char DownloadMalformedRecord = '6';
// Sent when a record does not start with the sequence character of the last reply. The character
// is not moved on, so the host can repeat the record with the right one.
constexpr char DownloadOutOfSequence = '7';
constexpr char DownloadNotBegun = '8';
constexpr char DownloadComplete = '9';

// Identity reply states.
constexpr char StateNotConnected = '0';
constexpr char StateBoot = '1';
// Shown to an identity request after checkSessionLapse has dropped a session, until a connect, a
// goodbye or a loss of power clears the flag.
constexpr char StateSessionLapsed = '2';
constexpr char StateConnected = '3';

// Instrument words the board computes; every other address is plain memory.
constexpr std::uint32_t BoardRevisionWord = 0x0F002;
constexpr std::uint32_t PhotointerruptersWord = 0x0F160;
// Writes to this word land in plain memory. AdReadingWord looks the value up there to learn which
// supply channel to convert.
constexpr std::uint32_t AdChannelSelectWord = 0x0F170;
constexpr std::uint32_t AdReadingWord = 0x0F172;

// Photointerrupter bits in the high byte of word 0F160.
constexpr unsigned LidSensors = 0x03;
// While the tray moves neither this bit nor TrayRetracted is set, so a reader must expect both to
// be 0.
constexpr unsigned TrayEjected = 0x04;
constexpr unsigned TrayRetracted = 0x08;
constexpr unsigned HeadExtended = 0x10;
constexpr unsigned HeadAtHome = 0x20;

// A/D channels of the supply voltages: code, and volts per raw count.
struct SupplyChannel {
    std::uint16_t code;
    double voltsPerCount; // negative: the channel reads a negative supply as a positive count
};
// The position in this table is also the index into supplyVolts and supplyRaw, so the three must
// stay in the same order. The first entry has a second role: selecting its code starts a new pass
// in writeWord. For example 5 V on the first channel gives 5 / 0.00366666 = 1363.6, read as 1364,
// and -12 V on the last gives -12 / -0.00305 = 3934.
constexpr SupplyChannel SupplyChannels[] = {
    {80, 3.66666 / 1000},  {88, 3.66666 / 1000},  {96, 3.66666 / 1000},
    {104, 3.66666 / 1000}, {112, 3.66666 / 1000}, {120, -3.05 / 1000},
};

constexpr std::size_t MaxLog = 100000;

// Bounds a log in memory. At 100000 entries the oldest 10000 go in one step, so the costly shift
// of the vector happens once in 10000 appends and not on each one. Positions and references into a
// log do not survive a call.
template <typename T> void Keep(std::vector<T>& log, T entry) {
    if (log.size() >= MaxLog)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(MaxLog / 10));
    log.push_back(std::move(entry));
}

// Makes a frame readable on one line of the trace: CR becomes \r, the byte 0x80 becomes \x80. A
// backslash in the input passes unchanged, so the result is for reading and cannot be turned back
// reliably.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Without the unsigned value, bytes from 0x80 up could be negative where char is signed,
        // and Hex would get a huge number.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (u < 32 || u > 126)
            out += "\\x" + Hex(u, 2);
        else
            out += c;
    }
    return out;
}

// Gives a field of exactly the wanted width, so that what follows it in the identity reply stays
// in place: with width 4, "31" gets two blanks and "031ab" is cut to "031a".
std::string Field(const std::string& text, std::size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

// A character that is not a hexadecimal digit counts as 0, so callers need no check of their own.
int HexValue(char c) {
    const auto value = ParseHex(std::string_view(&c, 1));
    return value ? static_cast<int>(*value) : 0;
}

// The lowest bit of one hexadecimal digit flipped: a plausible corruption.
char Flipped(char digit) {
    // The result is again one hexadecimal digit, so the reply keeps its form and only its value is
    // wrong: '0' becomes '1', 'A' (10) becomes 'B' (11), 'F' (15) becomes 'E' (14).
    return HexDigit(HexValue(digit) ^ 1);
}

// Parameter 4: the highest count rate of the photon-counting range.
constexpr int LinearRangeMaxParameter = 4;

// Seconds since 1970-01-01 00:00 of the local date and time.
std::int64_t LocalSecondsNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is the offset east of UTC in seconds with daylight saving included, so one hour
    // east adds 3600.
    return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

// "030e" and later stamp well reports in milliseconds since "Start run!".
bool MillisecondStamps(const std::string& firmwareVersion) {
    // Versions are compared as hexadecimal numbers: "031a" is 0x031A and passes, "0309" does not.
    // A version that cannot be read as hexadecimal counts as older.
    const auto version = ParseHex(firmwareVersion);
    return version && *version >= 0x030E;
}

// One entry: row letter, column in decimal, recipe name.
std::optional<AssociationEntry> ParseEntry(std::string_view text) {
    // The shortest entry has a row letter, one digit and one character of recipe name.
    if (text.size() < 3)
        return std::nullopt;
    AssociationEntry entry;
    entry.row = text[0];
    std::size_t i = 1;
    // Takes at most two digits as the column, so "B4abc" gives column 4 and "B12abc" column 12. A
    // digit directly after a one-digit column is taken as part of the column, not of the name.
    while (i < text.size() && i < 3 && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == 1)
        return std::nullopt;
    // One or two digits are certain here, so stoi neither throws nor overflows.
    entry.column = std::stoi(std::string(text.substr(1, i - 1)));
    entry.recipe = std::string(text.substr(i));
    const bool wellRow = entry.row >= 'A' && entry.row <= 'H';
    const bool outsideRow = entry.row == 'X' || entry.row == 'T';
    // Rows A to H refuse a column above 12. X and T go with column 0 only, so "X0abc" passes this
    // test and "X1abc" does not.
    if (!(wellRow && entry.column <= 12) && !(outsideRow && entry.column == 0))
        return std::nullopt;
    if (!IsRecipeName(entry.recipe))
        return std::nullopt;
    return entry;
}

// An Intel HEX record ":LLAAAATT<data>CC": its type, or the download status
// that refuses it.
struct RecordCheck {
    bool ok = false;
    int type = 0;
    // Malformed is the standing answer, so the early returns of CheckHexRecord need not set it;
    // only a wrong checksum replaces it.
    char refusal = DownloadMalformedRecord;
};

// Checks form before sum, so a record with both faults is reported as malformed. The caller must
// have removed the line feed, since any character beyond the digit pairs makes the record fail.
RecordCheck CheckHexRecord(std::string_view record) {
    RecordCheck check;
    // A record without data has a colon and five bytes, which is 11 characters. Passing this test
    // is also what makes the later access to bytes[0] and bytes[3] valid.
    if (record.size() < 11 || record.front() != ':' || (record.size() - 1) % 2 != 0)
        return check;
    std::vector<std::uint32_t> bytes;
    for (std::size_t i = 1; i < record.size(); i += 2) {
        const auto byte = ParseHex(record.substr(i, 2));
        if (!byte)
            return check;
        bytes.push_back(*byte);
    }
    // The first byte counts the data bytes; the other five are the count itself, two address
    // bytes, the type and the checksum.
    if (bytes.size() != bytes[0] + 5u || bytes[3] > 5)
        return check;
    std::uint32_t sum = 0;
    for (std::uint32_t b : bytes)
        sum += b;
    // The checksum byte is chosen so that all bytes together give 0 in the low eight bits. The end
    // record ":00000001FF" adds up to 0x01 + 0xFF = 0x100, whose low byte is 0.
    if ((sum & 0xFF) != 0) {
        check.refusal = DownloadBadChecksum;
        return check;
    }
    check.ok = true;
    check.type = static_cast<int>(bytes[3]);
    return check;
}

// The version an image carries in its own data, as four characters of the
// identity reply: the first text "D.D.XX" (hexadecimal digits) in the bytes
// of its data records, so "0.3.1a" gives "031a". None: empty.
std::string ImageVersion(const std::vector<std::string>& records) {
    // The data bytes are joined in the order of the records, without regard to their addresses, so
    // a version text split over two successive data records is still found.
    std::string data;
    for (const std::string& record : records) {
        if (!CheckHexRecord(record).ok || record.substr(7, 2) != "00")
            continue;
        // Data starts at character 9, and the bound stops before the checksum pair. With one data
        // byte the record has 13 characters: 9 is taken because 11 < 13, and 11 is not.
        for (std::size_t i = 9; i + 2 < record.size(); i += 2)
            data += static_cast<char>(ParseHex(record.substr(i, 2)).value_or(0));
    }
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i + 6 <= data.size(); ++i) {
        const std::string_view t = std::string_view(data).substr(i, 6);
        // The characters next to the match must not be hexadecimal digits. Otherwise "10.3.1a"
        // would be taken as "0.3.1a", and a longer last part would be cut after two digits.
        if (hex(t[0]) && t[1] == '.' && hex(t[2]) && t[3] == '.' && hex(t[4]) && hex(t[5]) &&
            (i == 0 || !hex(data[i - 1])) && (i + 6 == data.size() || !hex(data[i + 6])))
            return std::string{t[0], t[2], t[4], t[5]};
    }
    return {};
}

} // namespace

Simulator::Simulator(Timing timing, std::string parameterFile)
    : timing_(timing), parameters_(std::move(parameterFile)) {}

// ---------------------------------------------------------------- the line

void Simulator::receive(std::string_view bytes, TimePoint now) {
    std::lock_guard lock(mutex_);
    if (poweredOff_) {
        trace("-- lost: the power is off");
        return;
    }
    // The lapse is checked before the new bytes are looked at, so a frame that comes too late
    // cannot prolong a session that has already run out. The run is brought up to now next, so
    // that the replies describe the instrument as it stands at this moment.
    checkSessionLapse(now);
    advanceRun(now);
    assembler_.append(bytes);
    if (const std::size_t lost = assembler_.takeDiscarded())
        violation(std::to_string(lost) + " characters without a frame end discarded");
    // One call can bring several frames, so the loop goes on until the assembler has none left.
    // Text that is no host frame is logged as a violation and does not stop the ones after it.
    while (auto text = assembler_.next())
        if (auto frame = ParseHostFrame(*text))
            handle(*frame, now);
        else
            violation("not a frame: " + Printable(*text));
}

// Must be called again at the time nextDue gives, since nothing here runs on its own. The run is
// advanced first, because that can add reports that are due in this very call.
Output Simulator::takeDue(TimePoint now) {
    std::lock_guard lock(mutex_);
    if (poweredOff_) {
        outbox_.clear();
        return {};
    }
    checkSessionLapse(now);
    advanceRun(now);
    Output output;
    // The line carries one character after the other: a frame goes out once
    // the one before it has (Timing::baud).
    while (!outbox_.empty() && std::max(outbox_.begin()->first, lineFreeAt_) <= now) {
        Pending pending = std::move(outbox_.begin()->second);
        // The start is reckoned from the due time and the end of the previous frame, not from now,
        // so a late call does not push later frames back. Two frames due at 0 that take 10 ms each
        // start at 0 and 10 ms.
        lineFreeAt_ =
            std::max(outbox_.begin()->first, lineFreeAt_) + timing_.lineTime(pending.bytes.size());
        // The key was still needed for the start time above, so the entry goes only now.
        outbox_.erase(outbox_.begin());
        if (!pending.bytes.empty())
            trace(">> " + Printable(pending.bytes));
        // A run's record gets a frame when it goes out, not when it is scheduled, so withdrawn
        // reports do not appear in it. Group 0 marks frames that belong to no run.
        if (pending.group != 0 && !pending.bytes.empty())
            for (auto run = runs_.rbegin(); run != runs_.rend(); ++run)
                if (run->group == pending.group) {
                    run->frames.push_back(pending.bytes);
                    break;
                }
        output.bytes += pending.bytes;
        // What is still in the outbox stays there for a later call; only this call ends with the
        // hang-up.
        if (pending.hangUp) {
            trace("-- line hung up");
            output.hangUp = true;
            break;
        }
    }
    return output;
}

// Gives the earlier of the next frame and the run's next step, or nothing when neither is pending.
// A frame that is due but has to wait for the line counts from the moment the line is free, so the
// caller does not wake up in vain.
std::optional<TimePoint> Simulator::nextDue() const {
    std::lock_guard lock(mutex_);
    std::optional<TimePoint> due;
    if (!outbox_.empty())
        due = std::max(outbox_.begin()->first, lineFreeAt_);
    if (run_ && !run_->finished())
        if (const auto step = run_->nextStep(); step && (!due || *step < *due))
            due = step;
    return due;
}

std::optional<TimePoint> Simulator::nextRealDeadline() const {
    std::lock_guard lock(mutex_);
    if (run_ && !run_->finished())
        return run_->realDeadline();
    return std::nullopt;
}

void Simulator::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

// The callback is copied under the lock and called without it, so that it may call takeDue or
// nextDue. Callers must have let go of mutex_ themselves, which is why they enclose their locked
// part in a block.
void Simulator::wake() {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        wakeUp = wakeUp_;
    }
    if (wakeUp)
        wakeUp();
}

// The function is called while mutex_ is held, so it must not call the simulator's public methods.
void Simulator::setTrace(std::function<void(const std::string&)> trace) {
    std::lock_guard lock(mutex_);
    trace_ = std::move(trace);
}

// Some callers put several frames under one due time, such as motorCalibrations and
// sendRunReports, and count on them leaving in the order they were scheduled.
void Simulator::schedule(TimePoint due, std::string bytes, int group, bool hangUp) {
    outbox_.emplace(due, Pending{std::move(bytes), hangUp, group});
}

void Simulator::withdraw(int group, TimePoint after) {
    if (group == 0)
        return;
    // Frames due exactly at the given time stay; only later ones of this group are removed.
    // Replies outside the group are untouched.
    std::erase_if(outbox_, [group, after](const auto& entry) {
        return entry.second.group == group && entry.first > after;
    });
}

void Simulator::violation(std::string text) {
    // Traced first, because the text is moved into the log on the next line.
    trace("!! " + text);
    Keep(violations_, std::move(text));
}

void Simulator::trace(const std::string& line) const {
    if (trace_)
        trace_(line);
}

void Simulator::checkSessionLapse(TimePoint now) {
    // A lapse time of 0 switches the check off. The limit itself is still within the session: with
    // 60 s, a host last heard at 0 is connected at 60 s and dropped after that.
    if (session_ && timing_.sessionLapse.count() > 0 && now - lastHeard_ > timing_.sessionLapse) {
        trace("-- session of host " + session_->hostId + " lapsed");
        session_.reset();
        sessionLapsed_ = true;
    }
}

// ---------------------------------------------------------------- requests

void Simulator::handle(const HostFrame& frame, TimePoint now) {
    const std::optional<Command> command = Classify(frame);
    // Logged before any test, so frames that are then ignored, refused or unknown are in the list
    // too.
    Keep(received_, ReceivedFrame{now, command, frame});
    trace("<< " + Printable(frame.raw));
    // A missing trailer is only noted; the frame is still carried out.
    if (frame.trailer != Trailer)
        violation("frame without the FFFF trailer: " + Printable(frame.raw));
    if (!command) {
        violation("unknown command: " + Printable(frame.raw));
        return;
    }
    if (*command == Command::WhoAreYou && frame.address != UnconnectedAddress)
        violation("identity request not addressed with @: " + Printable(frame.raw));

    // The host is recognised by its one-character address. Any known command from it counts as a
    // sign of life, the keep-alive included.
    const bool fromSessionHost = session_ && frame.address == session_->address;
    if (fromSessionHost)
        lastHeard_ = now;
    // A keep-alive gets no reply and ends here, whoever sent it, so it does not reach the faults.
    if (*command == Command::StillHere) {
        Keep(keepAlives_, now);
        return;
    }

    // Who may be answered: anyone asks who the instrument is and may ask to
    // connect; a download also runs without a session (the boot loader
    // serves it); everything else only for the host holding the session.
    const bool download = *command == Command::BeginDownload || *command == Command::DownloadRecord;
    const bool open = *command == Command::WhoAreYou || *command == Command::ConnectToMe;
    if (instrument_.inBootState() && !open && !download) {
        trace("-- ignored in boot state");
        return;
    }
    // A download is let through without a session, but once some host is connected a download from
    // another address is ignored like any other request.
    if (!open && !fromSessionHost && !(download && !session_)) {
        trace("-- ignored: not from the connected host");
        return;
    }
    // The request was sent: a run awaiting it goes on (its report comes
    // after the reply, which is made now).
    if (run_ && !run_->finished())
        run_->heard(frame.type + frame.payload, now);
    // Comes after the run has been told of the request, so a frame that a fault swallows still
    // counts as sent for a run waiting for it.
    if (unheard(frame, now))
        return;
    // Must be set before answer, because frameFor puts this address on the replies and startRun
    // hands it to the run.
    replyAddress_ = frame.address;
    // startRun is what changes runGroup_, so a changed number means that this very frame started a
    // run, and its reply gets that run's group.
    const int runBefore = runGroup_;
    Replies replies = answer(*command, frame, now);
    // A started run's reports can be withdrawn when the host stops it.
    const int group = runGroup_ != runBefore ? runGroup_ : 0;
    deliver(frame, std::move(replies), now, group);
}

// A rule that makes the instrument miss the frame entirely (silence) or the
// line drop as it arrives.
bool Simulator::unheard(const HostFrame& frame, TimePoint now) {
    for (Fault& fault : faults_) {
        if (fault.expired() || !fault.matches(frame.type, frame.payload))
            continue;
        // A silence that names one reply of several is not meant for the whole frame; it is left
        // to deliver, which blanks that reply alone.
        if (fault.kind() == Fault::Kind::Silence && !fault.replyIndex()) {
            fault.use();
            trace("-- fault: silence");
            return true;
        }
        // The request is not answered: an empty entry with the hang-up mark is scheduled at once
        // and the frame counts as unheard.
        if (fault.kind() == Fault::Kind::HangUp) {
            fault.use();
            schedule(now, {}, 0, true);
            return true;
        }
    }
    return false;
}

// Faults are looked at only when there is a reply, so a request without one does not use them up.
// They work in the order they were added, each on what the earlier ones left.
void Simulator::deliver(const HostFrame& frame, Replies replies, TimePoint now, int group) {
    if (replies.empty())
        return;
    Duration delay{};
    for (Fault& fault : faults_) {
        if (fault.expired() || !fault.matches(frame.type, frame.payload))
            continue;
        fault.use();
        if (fault.kind() == Fault::Kind::Delay) {
            // Several delays add up, for example 2 s and 3 s to 5 s. The sum goes on every reply
            // of the request, so the distance between them stays.
            delay += fault.delay();
            continue;
        }
        // Sent at now, ahead of the replies, which still have their latency to wait. The reply
        // itself is not changed.
        if (fault.kind() == Fault::Kind::FrameBefore) {
            schedule(now, fault.text(), group);
            continue;
        }
        // Replies are counted from 0; a fault without an index touches all of them.
        for (std::size_t i = 0; i < replies.size(); ++i)
            if (!fault.replyIndex() || *fault.replyIndex() == static_cast<int>(i))
                corrupt(fault, replies[i]);
    }
    // Once a fault has set raw text, it goes out as it is and later changes to the frame have no
    // effect.
    for (Reply& reply : replies)
        schedule(now + reply.after + delay, reply.raw ? *reply.raw : reply.frame.wire(), group);
}

// What a fault does to one reply frame.
void Simulator::corrupt(const Fault& fault, Reply& reply) {
    InstrumentFrame& f = reply.frame;
    std::string& p = f.payload;
    // Status replies start with the instrument, tag, request and result characters, at positions 0
    // to 3; the cases below rely on all four being there.
    const bool status = f.type == "B6" && p.size() >= 4;
    // In "0F160:0800," the colon is at 5, so position 4 is the last digit of the address and 9 the
    // last digit of the word. Other frame types get npos and are left alone.
    const std::size_t colon = f.type == "F2" ? p.find(':') : std::string::npos; // "address:word,"
    switch (fault.kind()) {
    case Fault::Kind::Silence:
        // An empty text keeps its place in the outbox but puts no characters on the line.
        reply.raw = std::string();
        break;
    case Fault::Kind::WrongNumberEcho:
        if (f.type == "C2" && p.size() >= 2) {
            // The number stays in two digits: "04" becomes "05", and "FF" wraps to "00".
            const auto number = ParseHex(p.substr(0, 2)).value_or(0);
            p.replace(0, 2, Hex((number + 1) & 0xFF, 2));
        } else if (colon != std::string::npos && colon > 0) {
            p[colon - 1] = Flipped(p[colon - 1]);
        }
        break;
    case Fault::Kind::WrongValueEcho:
        // Two digits of number and the status come first, so the eight digits of the first word
        // lie at 3 to 10, and 10 is the lowest.
        if (f.type == "C2" && p.size() >= 11)
            p[10] = Flipped(p[10]);
        else if (colon != std::string::npos && colon + 4 < p.size())
            p[colon + 4] = Flipped(p[colon + 4]);
        break;
    case Fault::Kind::WrongTag:
        // The next character is used, and 'z' goes back to 'a', so the tag differs from the one
        // asked for.
        if (status)
            p[1] = p[1] == 'z' ? 'a' : static_cast<char>(p[1] + 1);
        break;
    case Fault::Kind::RequestStatus:
        if (status)
            p[2] = fault.character();
        break;
    case Fault::Kind::InstrumentStatus:
        if (status)
            p[0] = fault.character();
        break;
    case Fault::Kind::ReplyStatus:
        if (f.type == "C2" && p.size() >= 3)
            p[2] = fault.character();
        else if (f.type == "E2" && p.size() >= 2)
            p[1] = fault.character();
        break;
    case Fault::Kind::StatusText:
        // Keeps the four status characters and replaces everything after them, with the ";" that
        // ends the text.
        if (status)
            p = p.substr(0, 4) + fault.text() + ";";
        break;
    case Fault::Kind::ShortReply:
        reply.raw = std::string("(") + f.address + f.type + p.substr(0, 2) + ")\r\n";
        break;
    case Fault::Kind::RawReply:
        reply.raw = fault.text();
        break;
    case Fault::Kind::OtherHost:
        f.address = fault.character();
        break;
    case Fault::Kind::Delay:
    case Fault::Kind::FrameBefore:
    case Fault::Kind::HangUp:
        break;
    }
}

// Gives the replies with their delays and leaves sending to deliver. An empty list means that the
// host hears nothing now; for stop and cancel the answer is the run's end report, which finishRun
// schedules itself.
Simulator::Replies Simulator::answer(Command command, const HostFrame& frame, TimePoint now) {
    const Duration latency = timing_.scaled(timing_.replyLatency);
    const auto one = [&](InstrumentFrame f) { return Replies{Reply{latency, std::move(f), {}}}; };
    const auto statusReply = [&](char tag, char request, std::string text = {}) {
        StatusReport r = report(tag, request, now);
        r.text = std::move(text);
        return one(frameFor('B', '6', r.payload()));
    };

    switch (command) {
    case Command::WhoAreYou:
        if (instrument_.inBootState())
            return identityReply(UnconnectedAddress, StateBoot);
        // The reply carries the address of the connected host even when another host asks, which
        // shows the asker that the instrument is taken.
        if (session_)
            return identityReply(session_->address, StateConnected);
        return identityReply(UnconnectedAddress,
                             sessionLapsed_ ? StateSessionLapsed : StateNotConnected);
    case Command::ConnectToMe:
        return connect(frame, now);
    case Command::StillHere:
        return {};
    case Command::Goodbye:
        // The session exists here, because handle lets a goodbye through only from the host that
        // holds it.
        trace("-- goodbye from host " + session_->hostId);
        session_.reset();
        sessionLapsed_ = false;
        return identityReply(frame.address, StateNotConnected);
    case Command::DefineRecipe:
        return defineRecipe(frame, now);
    case Command::StartRun:
        return startRun(now);
    case Command::HowAreYou:
        // The first payload character becomes the tag of the reply, or 't' when there is none;
        // status gives 'r' and 'p' a meaning of their own.
        return status(frame.payload.empty() ? 't' : frame.payload.front(), now);
    case Command::SendStatus:
        return status('p', now);
    case Command::EjectTray:
        return eject(now);
    case Command::StopRun:
        // Without a run there is nothing to end and no reply at all.
        if (runInProgressLocked(now))
            finishRun(RunEnd::Stopped, 'p', now);
        return {};
    case Command::CancelRecipe:
        if (runInProgressLocked(now))
            finishRun(RunEnd::Cancelled, '@', now);
        return {};
    case Command::ReleaseMotors:
        // Not answered. The instrument then shows busy until the host has asked often enough with
        // tag 'r', which status counts down.
        releasePollsLeft_ = timing_.releaseBusyPolls;
        instrument_.headAtHome = false;
        return {};
    case Command::ReadMotorCalibrations:
        return motorCalibrations(now);
    case Command::GetSteps: {
        // Answered at any time, a run or not; the counts wander by the jitter.
        const int jitter = std::max(0, instrument_.stepCountJitter);
        const auto wander = [&](std::uint16_t steps) {
            // Without jitter the counts are exact and the generator is not moved on.
            if (jitter == 0)
                return steps;
            // A linear congruential step whose state is kept between requests, so the same
            // sequence of requests sees the same counts. The low bits of such a generator repeat
            // quickly, hence the upper ones are used below.
            jitterState_ = jitterState_ * 6364136223846793005ull + 1442695040888963407ull;
            // With a jitter of 2 the remainder is 0 to 4 and the offset -2 to 2.
            const int offset = static_cast<int>((jitterState_ >> 33) % (2 * jitter + 1)) - jitter;
            return static_cast<std::uint16_t>(std::clamp(steps + offset, 0, 0xFFFF));
        };
        return one(frameFor('B', 'H',
                            "g" + Hex(wander(instrument_.trayStepsBetweenInterrupters), 4) +
                                Hex(wander(instrument_.headStepsBetweenInterrupters), 4)));
    }
    case Command::ClearAssociation:
        if (runInProgressLocked(now))
            return statusReply('z', RequestRefused, "Run in progress");
        association_.clear();
        return statusReply('z', RequestDone);
    case Command::AppendAssociation:
        return appendAssociation(frame, now);
    case Command::ReadParameter:
        return readParameter(frame);
    case Command::WriteParameter:
        return writeParameter(frame);
    case Command::BeginDownload:
        return beginDownload(frame);
    case Command::DownloadRecord:
        return downloadRecord(frame);
    case Command::ReadWord:
        return readWord(frame, now);
    case Command::WriteWord:
        return writeWord(frame, now);
    }
    return {};
}

// Takes the address of the last request that was let through to an answer, so it gives a useful
// frame only after handle has set it.
InstrumentFrame Simulator::frameFor(char type0, char type1, std::string payload) const {
    InstrumentFrame frame;
    frame.address = replyAddress_;
    frame.type = std::string{type0, type1};
    frame.payload = std::move(payload);
    return frame;
}

StatusReport Simulator::report(char tag, char request, TimePoint now) const {
    StatusReport r;
    r.instrument = instrumentStatus(now);
    r.tag = tag;
    r.request = request;
    return r;
}

// The order decides: a run hides the busy state, and busy hides the idle digits, which depend on
// where the tray stands.
char Simulator::instrumentStatus(TimePoint now) const {
    if (runInProgressLocked(now))
        return InstrumentRunning;
    if (now < busyUntil_ || releasePollsLeft_ > 0)
        return InstrumentBusy;
    return instrument_.tray == TrayPosition::Ejected ? instrument_.idleStatus
                                                     : instrument_.idleStatusTrayIn;
}

// ---------------------------------------------------------------- identity, session

InstrumentFrame Simulator::identityFrame(char address, char state) const {
    const Instrument& i = instrument_;
    std::string firmware = Field(i.firmwareVersion, 4);
    // Damage overwrites the first two characters and keeps the width, so "031a" is sent as "%%1a".
    if (i.firmwareDamaged)
        firmware.replace(0, 2, "%%");
    std::string softlogic = Field(i.softlogicVersion, 4);
    if (i.softlogicDamaged)
        softlogic.replace(0, 2, "**");
    std::string payload = Field(i.modelCode, 4) + Field(i.bootVersion, 4) + firmware + softlogic;
    payload += i.boardRevision;
    payload += WordText(parameters_.word(SerialNumberParameter));
    payload += state;
    const std::string letters = Field(i.pumpLetters, 3);
    if (i.pumpField == PumpField::Letters) {
        payload += letters;
    } else {
        // Counts the places that hold neither 'X' nor a blank: "NNX" gives '2'. With three places
        // the number fits one digit.
        payload +=
            static_cast<char>('0' + std::count_if(letters.begin(), letters.end(),
                                                  [](char c) { return c != 'X' && c != ' '; }));
    }
    InstrumentFrame frame;
    frame.address = address;
    frame.type = "A2";
    frame.payload = std::move(payload);
    return frame;
}

Simulator::Replies Simulator::identityReply(char address, char state) const {
    return {Reply{timing_.scaled(timing_.replyLatency), identityFrame(address, state), {}}};
}

// "Connect to me!": the program's version digits, its four-letter host id
// (whose last letter is the frame's address) and its clock in upper-case
// hexadecimal.
Simulator::Replies Simulator::connect(const HostFrame& frame, TimePoint now) {
    const std::string& p = frame.payload;
    std::size_t digits = 0;
    // The digits end where the letters of the host id begin, so the version can have any length:
    // "12ABCD5F3A" gives version "12", id "ABCD" and clock "5F3A".
    while (digits < p.size() && std::isdigit(static_cast<unsigned char>(p[digits])))
        ++digits;
    const std::string hostId = digits + 4 <= p.size() ? p.substr(digits, 4) : std::string();
    const std::string clock = digits + 4 <= p.size() ? p.substr(digits + 4) : std::string();
    const bool idOk = hostId.size() == 4 && std::all_of(hostId.begin(), hostId.end(), [](char c) {
                          return std::isalpha(static_cast<unsigned char>(c)) != 0;
                      });
    // At most eight digits fit 32 bits, which is why the clock can be converted further down
    // without a test. Lower-case digits are refused.
    const bool clockOk =
        !clock.empty() && clock.size() <= 8 && std::all_of(clock.begin(), clock.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
        });
    if (digits == 0 || !idOk || !clockOk) {
        violation("connect request not understood: " + Printable(frame.raw));
        return {};
    }
    if (hostId.back() != frame.address) {
        violation("connect request whose host id " + hostId + " does not end with its address " +
                  std::string(1, frame.address));
        return {};
    }
    if (instrument_.inBootState())
        return {};
    // A second host gets no answer at all. The same address may connect again, and its new session
    // replaces the old one.
    if (session_ && session_->address != frame.address) {
        trace("-- connect refused: connected to host " + session_->hostId);
        return {};
    }
    session_ = Session{frame.address, hostId, p.substr(0, digits), *ParseHex(clock), now};
    sessionLapsed_ = false;
    // handle looked at the session before this one existed, so the time has to be set here or the
    // next check could drop it at once.
    lastHeard_ = now;
    return identityReply(frame.address, StateConnected);
}

// ---------------------------------------------------------------- status, motion

Simulator::Replies Simulator::status(char tag, TimePoint now) {
    StatusReport r = report(tag, RequestDone, now);
    if (tag == 'r' && releasePollsLeft_ > 0) {
        // The report was built before this step, so the last busy poll still shows the instrument
        // busy along with REQUEST 1. With two polls set, the first two answer 1 and the third
        // answers 0.
        --releasePollsLeft_;
        r.request = RequestInProgress;
    } else if (tag == 'p') {
        r.request = runInProgressLocked(now) ? RequestInProgress : RequestDone;
        r.result = instrument_.platePresent ? 'T' : 'F';
    }
    return {Reply{timing_.scaled(timing_.replyLatency), frameFor('B', '6', r.payload()), {}}};
}

Simulator::Replies Simulator::eject(TimePoint now) {
    const Duration latency = timing_.scaled(timing_.replyLatency);
    const Duration step = timing_.scaled(timing_.trayStep);
    // The first report comes after the latency and the others one tray step apart: with three
    // moving reports they come at latency plus 0, 1 and 2 steps, and the final one at 3.
    const auto at = [&](int k) { return latency + step * k; };
    Replies replies;
    const auto add = [&](Duration after, char instrument, char request, std::string text) {
        StatusReport r{instrument, 'e', request, 'X', std::move(text)};
        replies.push_back(Reply{after, frameFor('B', '6', r.payload()), {}});
    };
    if (runInProgressLocked(now)) {
        add(latency, InstrumentRunning, RequestRefused, "Run in progress");
        return replies;
    }
    if (!instrument_.lidClosed) {
        add(latency, instrumentStatus(now), RequestRefused, "Lid is open");
        return replies;
    }
    // The tray keeps its position; the host sees it start and then, one step later, the failure.
    if (instrument_.trayStuck) {
        add(at(0), InstrumentBusy, RequestInProgress, "Tray moving");
        add(at(1), instrumentStatus(now), RequestMechanismStuck, "Tray mechanism stuck");
        // Set after the second report was made, so that report shows the state after the attempt
        // and not busy.
        busyUntil_ = now + at(1);
        return replies;
    }
    const int moving = std::max(0, timing_.trayMovingReports);
    for (int k = 0; k < moving; ++k)
        add(at(k), InstrumentBusy, RequestInProgress, "Tray moving");
    // The eject button works both ways: an ejected tray goes back in.
    instrument_.tray =
        instrument_.tray == TrayPosition::Ejected ? TrayPosition::Retracted : TrayPosition::Ejected;
    // The idle digit is taken from the new position, since the tray has already been turned over
    // in the line above.
    add(at(moving),
        instrument_.tray == TrayPosition::Ejected ? instrument_.idleStatus
                                                  : instrument_.idleStatusTrayIn,
        RequestDone, {});
    // The position changes at once, but the photointerrupter word shows neither end until this
    // time, and the instrument counts as busy as long.
    trayMovingUntil_ = now + at(moving);
    busyUntil_ = trayMovingUntil_;
    return replies;
}

// "Read motor calibrations!": acknowledged at once (REQUEST 1), then after
// the calibration moves the result (BI) and the finishing report.
Simulator::Replies Simulator::motorCalibrations(TimePoint now) {
    const Duration latency = timing_.scaled(timing_.replyLatency);
    if (runInProgressLocked(now)) {
        StatusReport r{InstrumentRunning, 'c', RequestRefused, 'X', "Run in progress"};
        return {Reply{latency, frameFor('B', '6', r.payload()), {}}};
    }
    const Duration done = latency + timing_.scaled(timing_.motorCalibration);
    // Unless a measured value has been set, the move finds just what the flash holds, so the
    // calibration looks unchanged. The same goes for the tray.
    const auto head = instrument_.measuredHeadCalibration.value_or(
        static_cast<std::uint16_t>(parameters_.word(HeadAxisCalibrationParameter)));
    const auto tray = instrument_.measuredTrayCalibration.value_or(
        static_cast<std::uint16_t>(parameters_.word(TrayAxisCalibrationParameter)));
    Replies replies;
    replies.push_back(
        {latency,
         frameFor('B', '6',
                  StatusReport{InstrumentRunning, 'c', RequestInProgress, 'X', {}}.payload()),
         {}});
    // The result shares its due time with the finishing report and must be added first, so that
    // the host has it when the finish arrives. When it is switched off, the finish still comes.
    if (instrument_.reportsMotorCalibrations)
        replies.push_back({done, frameFor('B', 'I', "c" + Hex(head, 4) + Hex(tray, 4)), {}});
    // The host waits for REQUEST 0 with INSTRUMENT 3 or 4 before it takes the result.
    replies.push_back(
        {done, frameFor('B', '6', StatusReport{'3', 'c', RequestDone, 'X', {}}.payload()), {}});
    busyUntil_ = now + done;
    return replies;
}

// ---------------------------------------------------------------- recipes, association, run

// "Define Recipe:" payload: "r", name, ";", recipe text, ";".
Simulator::Replies Simulator::defineRecipe(const HostFrame& frame, TimePoint now) {
    const auto refuse = [&](std::string text) {
        StatusReport r = report('r', RequestRefused, now);
        r.text = std::move(text);
        return Replies{
            Reply{timing_.scaled(timing_.replyLatency), frameFor('B', '6', r.payload()), {}}};
    };
    if (runInProgressLocked(now))
        return refuse("Run in progress");
    // Skips the tag letter, so the payload must have at least that one character.
    const std::string body = frame.payload.substr(1);
    const std::size_t end = body.find(';');
    if (end == std::string::npos || !IsRecipeName(std::string_view(body).substr(0, end)))
        return refuse("Bad recipe name");
    if (body.back() != ';')
        return refuse("Recipe definition not terminated");
    const std::string name = body.substr(0, end);
    // Takes what lies between the first ";" and the last: in "Ab;xyz;" the end is 2 and the length
    // 7 - 2 - 2 = 3. For "Ab;" the length wraps round to a huge value, but the start is then the
    // end of the string, so the text is empty and refused below.
    const std::string text = body.substr(end + 1, body.size() - end - 2);
    if (text.empty())
        return refuse("Empty recipe");
    // What the instrument cannot run is refused now, so that a fault in the
    // host's recipe fails its definition instead of running differently.
    auto parsed = ParseRecipe(text);
    if (const auto* refusal = std::get_if<RecipeRefusal>(&parsed))
        return refuse(refusal->text);
    // The text and the parsed form must change together: startRun looks for the name among the
    // texts and hands the parsed forms to the run. Defining a name again replaces both.
    recipes_[name] = text;
    code_[name] = std::move(std::get<Recipe>(parsed));
    StatusReport r = report('r', RequestDone, now);
    return {Reply{timing_.scaled(timing_.replyLatency), frameFor('B', '6', r.payload()), {}}};
}

// "Append to Association:" payload: "a" and entries, each ended by ";"
// (usually with a blank after it). All entries are taken, or none.
Simulator::Replies Simulator::appendAssociation(const HostFrame& frame, TimePoint now) {
    const auto reply = [&](char request, std::string text) {
        StatusReport r = report('a', request, now);
        r.text = std::move(text);
        return Replies{
            Reply{timing_.scaled(timing_.replyLatency), frameFor('B', '6', r.payload()), {}}};
    };
    if (runInProgressLocked(now))
        return reply(RequestRefused, "Run in progress");
    // Entries are gathered here first, so a bad one late in the request leaves the table as it
    // was.
    std::vector<AssociationEntry> entries;
    std::string_view rest = std::string_view(frame.payload).substr(1);
    while (true) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (rest.empty())
            break;
        const std::size_t end = rest.find(';');
        if (end == std::string_view::npos)
            return reply(RequestRefused, "Association entry not terminated");
        const std::string_view text = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // Two semicolons in a row are harmless; the empty entry is skipped.
        if (text.empty())
            continue;
        const auto entry = ParseEntry(text);
        if (!entry)
            return reply(RequestRefused, "Bad association entry: " + std::string(text));
        entries.push_back(*entry);
    }
    if (entries.empty())
        return reply(RequestRefused, "No association entry");
    // New entries go behind the ones from earlier requests, so a long table can be sent in parts.
    // Repeated wells are not merged.
    association_.insert(association_.end(), entries.begin(), entries.end());
    return reply(RequestDone, {});
}

Simulator::Replies Simulator::startRun(TimePoint now) {
    const Duration latency = timing_.scaled(timing_.replyLatency);
    const auto refuse = [&](std::string text) {
        StatusReport r = report('x', RequestRefused, now);
        r.text = std::move(text);
        return Replies{Reply{latency, frameFor('B', '6', r.payload()), {}}};
    };
    if (runInProgressLocked(now))
        return refuse("Run in progress");
    if (!instrument_.lidClosed)
        return refuse("Lid is open");
    if (association_.empty())
        return refuse("Association table is empty");
    // Checked for the whole table before anything changes, so a refused start leaves no trace of a
    // run.
    for (const AssociationEntry& entry : association_)
        if (!recipes_.count(entry.recipe))
            return refuse("Recipe not defined: " + entry.recipe);

    running_ = true;
    // Each run gets its own number, so finishRun can withdraw this run's frames and takeDue can
    // find its record.
    runGroup_ = nextGroup_++;
    // Silence and the count of reports belong to one run, so they start anew here.
    runSilent_ = false;
    reportCounts_.clear();
    RunRecord record{now, recipes_, association_, {}, runGroup_};
    Keep(runs_, std::move(record));

    // Unless a local time was set, the computer's clock is read once, at the first start. Later
    // runs count on from there by the caller's time, so stamps follow the simulated clock.
    if (!localClock_)
        localClock_ = {static_cast<std::uint32_t>(LocalSecondsNow()), now};
    RunSettings settings;
    settings.timing = timing_;
    settings.address = replyAddress_;
    settings.millisecondStamps = MillisecondStamps(instrument_.firmwareVersion);
    settings.localStartSeconds = localSeconds(now);
    settings.linearRangeMax = static_cast<double>(parameters_.word(LinearRangeMaxParameter));
    // Parameters 1 to 3 hold the volumes of the three syringes.
    settings.syringeMicrolitres = {static_cast<int>(parameters_.word(1)),
                                   static_cast<int>(parameters_.word(2)),
                                   static_cast<int>(parameters_.word(3))};
    settings.checkpointWindows = checkpointWindows_;
    settings.checkpointAwaits = checkpointAwaits_;
    settings.breakpoints = breakpoints_;
    settings.realNow = realNow_;
    std::vector<std::pair<PlatePosition, std::string>> table;
    for (const AssociationEntry& entry : association_)
        table.emplace_back(PlatePosition{entry.row, entry.column}, entry.recipe);
    plate_.setPresent(instrument_.platePresent);
    // The optics stand where the head and tray calibrations put them.
    const auto head = static_cast<std::int32_t>(parameters_.word(HeadAxisCalibrationParameter));
    const auto tray = static_cast<std::int32_t>(parameters_.word(TrayAxisCalibrationParameter));
    plate_.setOptics(head, tray);
    // The run begins when the acknowledgement goes out, one latency from now. A finished run
    // before it is replaced.
    run_.emplace(code_, std::move(table), now + latency, std::move(settings), instrument_, plate_,
                 motion_);
    return {
        Reply{latency,
              frameFor('B', '6',
                       StatusReport{InstrumentRunning, 'x', RequestInProgress, 'X', {}}.payload()),
              {}}};
}

// Executes what the run has due by now and puts its reports on the line.
void Simulator::advanceRun(TimePoint now) {
    if (!run_ || run_->finished())
        return;
    // Looked at before the run moves on, so nothing the run would have done by now is still
    // reported after the lid has opened.
    if (!instrument_.lidClosed) {
        // The lid stops everything at once, even a reading under way.
        if (run_)
            run_->end(now);
        finishRun(RunEnd::Failed, 'x', now, "Lid opened");
        return;
    }
    // release has no time of its own; it leaves this flag, and the run goes on from the time of
    // the next call that reads the clock.
    if (releaseRequested_) {
        releaseRequested_ = false;
        run_->release(now);
    }
    std::vector<RunReport> reports;
    std::vector<std::string> violations;
    run_->advance(now, reports, violations);
    for (std::string& v : violations)
        violation(std::move(v));
    sendRunReports(std::move(reports), now);
}

// The run-level faults have their say on each report, in the order the run
// made them; a fault that ends the run discards what the run made after it.
void Simulator::sendRunReports(std::vector<RunReport> reports, TimePoint now) {
    for (RunReport& report : reports) {
        // Counted for each frame type from 1, before any fault, so a dropped report keeps its
        // number and the later ones do not move up.
        report.ordinal = ++reportCounts_[report.frame.type];
        if (runSilent_)
            continue;
        // One report can become none, one or several frames. Each matching rule works on all
        // frames the earlier rules left, so two duplicate rules make four.
        std::vector<InstrumentFrame> frames{report.frame};
        std::optional<std::size_t> cut;
        for (RunFault& fault : runFaults_) {
            // A rule is matched against the report as the run made it, not as earlier rules
            // changed it.
            if (!fault.takes(report))
                continue;
            trace("-- run fault: " + fault.text());
            switch (fault.kind()) {
            case RunFault::Kind::Silence:
                // This report is not sent either. The run itself goes on unseen, and later calls
                // skip its reports by this flag.
                runSilent_ = true;
                return;
            case RunFault::Kind::HangUp:
                // Group 0 keeps the hang-up in the outbox even if the run ends and its group is
                // withdrawn.
                schedule(report.at, {}, 0, true);
                runSilent_ = true; // nothing more reaches the host on this line
                return;
            case RunFault::Kind::LidOpened:
                instrument_.lidClosed = false;
                run_->end(report.at);
                finishRun(RunEnd::Failed, 'x', report.at, "Lid opened");
                return;
            case RunFault::Kind::EndRun:
                run_->end(report.at);
                finishRun(RunEnd::Failed, 'x', report.at, fault.textArgument(), fault.character());
                return;
            case RunFault::Kind::PumpFault: {
                // Pumps are numbered from 1. A number of 0 or less becomes a huge index, fails the
                // size test, and no letter is touched.
                const auto n = static_cast<std::size_t>(fault.pumpNumber() - 1);
                if (n < instrument_.pumpLetters.size() && instrument_.pumpLetters[n] != 'X')
                    instrument_.pumpLetters[n] = 'N';
                run_->end(report.at);
                finishRun(RunEnd::Failed, 'x', report.at,
                          "Pump " + std::to_string(fault.pumpNumber()) + " fault");
                return;
            }
            case RunFault::Kind::NoPlate:
                // The instrument and the plate each hold this flag, and both are needed: status
                // reads the first. The report at hand still goes out.
                instrument_.platePresent = false;
                plate_.setPresent(false);
                break;
            case RunFault::Kind::Cut:
                // Applied after all rules to the finished text. If several rules cut, the last one
                // counts.
                cut = static_cast<std::size_t>(fault.cutLength());
                break;
            default:
                break;
            }
            std::vector<InstrumentFrame> changed;
            for (const InstrumentFrame& f : frames) {
                // apply takes a whole report, so the frame as changed so far is put into a copy;
                // the original must stay as it is for the matching of the next rule.
                RunReport one = report;
                one.frame = f;
                for (InstrumentFrame& g : fault.apply(one))
                    changed.push_back(std::move(g));
            }
            frames = std::move(changed);
        }
        for (const InstrumentFrame& f : frames)
            schedule(report.at, cut ? f.wire().substr(0, *cut) : f.wire(), runGroup_);
    }
    (void)now;
}

std::uint32_t Simulator::localSeconds(TimePoint at) const {
    if (!localClock_)
        return static_cast<std::uint32_t>(LocalSecondsNow());
    // The reference pairs a local second with a time point. Set to 36000 at 100 s, it gives 36060
    // at 160 s; times before the reference come out earlier in the same way.
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(at - localClock_->second);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(localClock_->first) +
                                      since.count());
}

bool Simulator::runInProgressLocked(TimePoint now) const {
    // A run that has finished its work still counts as in progress until its end time has come, so
    // a new start or a changed table is refused until then. The caller must hold mutex_.
    return running_ && run_ && !(run_->finished() && now >= run_->endsAt());
}

bool Simulator::runInProgress(TimePoint now) const {
    std::lock_guard lock(mutex_);
    return runInProgressLocked(now);
}

void Simulator::endRun(RunEnd how) {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !run_ || run_->finished())
            return;
        // No current time is known here, so the earliest one is passed; that withdraws all of the
        // run's reports still waiting in the outbox.
        finishRun(how, 'x', TimePoint::min());
    }
    wake();
}

// Ends the run at its next token boundary (a dispense finishes): what has not
// gone out is withdrawn and the end is reported with REQUEST 9 and a text.
void Simulator::finishRun(RunEnd how, char tag, TimePoint now, std::string text, char request) {
    // The boundary must be asked for before the run is ended below, as it depends on what the run
    // is doing. Without a run the end is now.
    const TimePoint at = run_ ? run_->boundary(now) : now;
    // Reports due by now have had their moment and still go out, even when the line has not yet
    // come to them.
    withdraw(runGroup_, now);
    if (run_)
        run_->end(at);
    StatusReport r{'3', tag, request, 'X', std::move(text)};
    // A text from the caller wins; only without one does the manner of the end choose it. A
    // completed run gets no text, but REQUEST 0.
    if (r.text.empty()) {
        switch (how) {
        case RunEnd::Stopped:
            r.text = "Run stopped by the host";
            break;
        case RunEnd::Cancelled:
            r.text = "Recipe cancelled by the host";
            break;
        case RunEnd::Failed:
            r.text = "Run failed";
            break;
        case RunEnd::Completed:
            r.request = RequestDone;
            break;
        }
    }
    // A run gone silent sends its end report no more than its other reports.
    if (runSilent_)
        return;
    // In the run's group: the run's record keeps its end with its reports.
    schedule(at, frameFor('B', '6', r.payload()).wire(), runGroup_);
}

// ---------------------------------------------------------------- parameters

Simulator::Replies Simulator::readParameter(const HostFrame& frame) {
    const std::string& p = frame.payload;
    // Two values mark bad input: -1 for a wrong length and 0xFFFF for digits that are not
    // hexadecimal. Neither can be a real number, as two digits reach only 0xFF.
    const int number = p.size() == 2 ? static_cast<int>(ParseHex(p).value_or(0xFFFF)) : -1;
    std::string payload = p.substr(0, 2);
    if (number < 0 || number == 0xFFFF) {
        // A refusal carries eight zeros, so it has the same length as the reply for a single word.
        payload += ParameterMalformed + Hex(0, 8);
    } else if (!ParameterStore::Exists(number)) {
        payload += ParameterUnknown + Hex(0, 8);
    } else if (parameters_.isErased(number)) {
        // Tested before the value is read, so the host learns that nothing is stored and does not
        // take the contents for a value.
        payload += ParameterErased + Hex(0, 8);
    } else if (ParameterStore::IsRecord(number)) {
        payload += ParameterOk;
        for (std::uint32_t w : parameters_.record(number))
            payload += Hex(w, 8);
    } else {
        payload += ParameterOk + Hex(parameters_.word(number), 8);
    }
    return {Reply{timing_.scaled(timing_.replyLatency), frameFor('C', '2', payload), {}}};
}

// "Write Parameter:" payload: the number, then one word (0-19) or six (20-60),
// eight hexadecimal digits each. The reply echoes what the flash now holds.
Simulator::Replies Simulator::writeParameter(const HostFrame& frame) {
    const std::string& p = frame.payload;
    const std::string echo = p.substr(0, 2);
    // A short payload and unreadable digits both give 0xFFFF, which the reply below tells from a
    // readable number that does not exist.
    const int n = p.size() >= 2 ? static_cast<int>(ParseHex(echo).value_or(0xFFFF)) : 0xFFFF;
    std::string payload = echo;
    if (!ParameterStore::Exists(n)) {
        payload += (n == 0xFFFF ? ParameterMalformed : ParameterUnknown) + Hex(0, 8);
        return {Reply{timing_.scaled(timing_.replyLatency), frameFor('C', '2', payload), {}}};
    }
    const std::size_t words = ParameterStore::IsRecord(n) ? 6 : 1;
    std::vector<std::uint32_t> values;
    // The length is part of the loop condition: with a wrong one nothing is read and the write is
    // refused. One word needs 2 + 8 = 10 characters, six words 2 + 48 = 50.
    for (std::size_t i = 0; i < words && p.size() == 2 + 8 * words; ++i) {
        const std::string digits = p.substr(2 + 8 * i, 8);
        const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
        if (hex)
            values.push_back(*ParseHex(digits));
    }
    // A group of bad digits was left out above, so the count falls short and nothing is stored,
    // not even the good words.
    const bool ok = values.size() == words;
    if (ok) {
        if (words == 6) {
            Record record;
            std::copy(values.begin(), values.end(), record.begin());
            parameters_.setRecord(n, record);
        } else {
            parameters_.setWord(n, values[0]);
        }
    }
    payload += ok ? ParameterOk : ParameterMalformed;
    // Read back from the store in either case, so after a refused write the host sees the old
    // value.
    if (words == 6)
        for (std::uint32_t w : parameters_.record(n))
            payload += Hex(w, 8);
    else
        payload += Hex(parameters_.word(n), 8);
    return {Reply{timing_.scaled(timing_.replyLatency), frameFor('C', '2', payload), {}}};
}

// ---------------------------------------------------------------- instrument words

std::uint16_t Simulator::word(std::uint32_t address, TimePoint now) const {
    const Instrument& i = instrument_;
    switch (address) {
    case BoardRevisionWord:
        // The revision digit stands in bits 4 to 7: '3' reads as 0x0030.
        return static_cast<std::uint16_t>(HexValue(i.boardRevision) << 4);
    case PhotointerruptersWord: {
        // A script comes before a fixed byte, and both before the bits worked out from the lid,
        // tray and head. Looking here does not move the script on; readWord does that.
        if (i.interrupterScript)
            return static_cast<std::uint16_t>(i.interrupterScript->current(now) << 8);
        if (i.interrupterByte)
            return static_cast<std::uint16_t>(*i.interrupterByte << 8);
        unsigned bits = 0;
        if (i.lidClosed)
            bits |= i.lidSensorsClosed & LidSensors;
        // The tray can be moved by an eject or by the run, so both end times must have passed
        // before an end position shows.
        if (!i.trayInMidTravel && now >= trayMovingUntil_ && now >= motion_.trayMovingUntil)
            bits |= i.tray == TrayPosition::Ejected ? TrayEjected : TrayRetracted;
        if (!i.headInMidTravel && now >= motion_.headMovingUntil)
            bits |= i.headAtHome ? HeadAtHome : HeadExtended;
        // Lid sensors 0x03, tray in 0x08 and head at home 0x20 make 0x2B, read as 0x2B00.
        return static_cast<std::uint16_t>(bits << 8);
    }
    case AdReadingWord: {
        const auto select = i.memory.find(AdChannelSelectWord);
        for (std::size_t k = 0; k < std::size(SupplyChannels); ++k) {
            if (select == i.memory.end() || select->second != SupplyChannels[k].code)
                continue;
            // A raw value set for the channel replaces the conversion, for readings that no
            // voltage would give.
            if (i.supplyRaw[k])
                return *i.supplyRaw[k];
            const double raw = i.supplyVolts[k] / SupplyChannels[k].voltsPerCount;
            // Goes through the signed type so that a negative count becomes its 16-bit two's
            // complement: -1 V on the first channel is -273 and reads as 0xFEEF.
            return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(raw)));
        }
        // The selected code is none of the supply channels, or nothing was selected yet.
        return 0;
    }
    default: {
        const auto found = i.memory.find(address);
        return found == i.memory.end() ? 0 : found->second;
    }
    }
}

// "Read one word!" payload: five-digit address and the word count ("01").
Simulator::Replies Simulator::readWord(const HostFrame& frame, TimePoint now) {
    const std::string& p = frame.payload;
    const auto address = p.size() >= 5 ? ParseHex(p.substr(0, 5)) : std::nullopt;
    const auto count = p.size() == 7 ? ParseHex(p.substr(5, 2)) : std::nullopt;
    // A request that is not understood gets no reply, only an entry among the violations; a count
    // of 0 is treated the same.
    if (!address || !count || *count == 0) {
        violation("word request not understood: " + Printable(frame.raw));
        return {};
    }
    // The words follow the address one by one, each ended by a comma: "0F17002" gives "0F170:" and
    // the words at 0F170 and 0F171.
    std::string payload = p.substr(0, 5) + ":";
    for (std::uint32_t k = 0; k < *count; ++k) {
        // A scripted photointerrupter word moves on with each read.
        if (*address + k == PhotointerruptersWord && instrument_.interrupterScript)
            payload +=
                Hex(static_cast<std::uint32_t>(instrument_.interrupterScript->take(now)) << 8, 4) +
                ",";
        else
            payload += Hex(word(*address + k, now), 4) + ",";
    }
    return {Reply{timing_.scaled(timing_.replyLatency), frameFor('F', '2', payload), {}}};
}

// "Write one word!" payload: five-digit address and four-digit word. The
// sensor and converter words cannot be written; the echo shows what stands.
Simulator::Replies Simulator::writeWord(const HostFrame& frame, TimePoint now) {
    const std::string& p = frame.payload;
    const auto address = p.size() == 9 ? ParseHex(p.substr(0, 5)) : std::nullopt;
    const auto value = p.size() == 9 ? ParseHex(p.substr(5, 4)) : std::nullopt;
    if (!address || !value) {
        violation("word write not understood: " + Printable(frame.raw));
        return {};
    }
    if (*address == AdChannelSelectWord && *value == SupplyChannels[0].code &&
        !instrument_.supplyPasses.empty()) {
        // A new pass over the channels begins (a repeated selection does not).
        const auto select = instrument_.memory.find(AdChannelSelectWord);
        // Compares with the selection before this write, so it must come ahead of the store below.
        // When the prepared passes are used up, the last voltages stay.
        if (select == instrument_.memory.end() || select->second != *value) {
            instrument_.supplyVolts = instrument_.supplyPasses.front();
            instrument_.supplyPasses.pop_front();
        }
    }
    if (*address != BoardRevisionWord && *address != PhotointerruptersWord &&
        *address != AdReadingWord)
        instrument_.memory[*address] = static_cast<std::uint16_t>(*value);
    const std::string payload = p.substr(0, 5) + ":" + Hex(word(*address, now), 4) + ",";
    return {Reply{timing_.scaled(timing_.replyLatency), frameFor('F', '2', payload), {}}};
}

// ---------------------------------------------------------------- download

char Simulator::nextSequence() {
    // Runs through '0' to '9' and starts over, so it stays one character.
    sequence_ = sequence_ == '9' ? '0' : static_cast<char>(sequence_ + 1);
    return sequence_;
}

Simulator::Replies Simulator::beginDownload(const HostFrame& frame) {
    const Duration latency = timing_.scaled(timing_.replyLatency);
    const std::string& p = frame.payload;
    // The payload must be exactly one memory character. A refusal leaves a download under way and
    // its sequence untouched.
    if (p != std::string(1, FirmwareMemory) && p != std::string(1, SoftlogicMemory))
        return {Reply{latency, frameFor('E', '2', std::string{sequence_, DownloadBadMemory}), {}}};
    // A download that was broken off is kept in the log, still marked as not complete.
    if (download_)
        Keep(downloads_, *download_);
    download_ = DownloadRecord{p.front(), {}, false};
    const char sequence = nextSequence();
    return {Reply{latency, frameFor('E', '2', std::string{sequence, DownloadReady}), {}}};
}

// E3 payload: the sequence character of the last reply, one Intel HEX
// record, LF.
Simulator::Replies Simulator::downloadRecord(const HostFrame& frame) {
    const Duration latency = timing_.scaled(timing_.replyLatency);
    const auto reply = [&](char status) {
        return Replies{Reply{latency, frameFor('E', '2', std::string{sequence_, status}), {}}};
    };
    if (!download_)
        return reply(DownloadNotBegun);
    std::string_view p = frame.payload;
    // A record sent again after it was accepted carries the old character and is refused here, so
    // it is not stored twice.
    if (p.empty() || p.front() != sequence_)
        return reply(DownloadOutOfSequence);
    p.remove_prefix(1);
    // A missing line feed is noted, but the record is still checked and used.
    if (p.empty() || p.back() != '\n')
        violation("download record without its LF: " + Printable(frame.raw));
    else
        p.remove_suffix(1);
    const RecordCheck check = CheckHexRecord(p);
    if (!check.ok)
        return reply(check.refusal);
    // Stored before the type is looked at, so the log has the end record too and finishDownload
    // sees the full list.
    download_->records.emplace_back(p);
    if (check.type == 1) {
        const char sequence = nextSequence();
        finishDownload();
        return {Reply{latency, frameFor('E', '2', std::string{sequence, DownloadComplete}), {}}};
    }
    // Must come before the reply, which reads the character the host has to use next.
    nextSequence();
    return reply(DownloadNext);
}

// The new image is in place: it is no longer damaged, it reports its version
// (the one set for after a download, else the one the image carries, else
// the old one), and the instrument starts afresh (the host's session ends).
void Simulator::finishDownload() {
    download_->complete = true;
    Instrument& i = instrument_;
    const bool firmware = download_->memory == FirmwareMemory;
    std::string version =
        firmware ? i.firmwareVersionAfterDownload : i.softlogicVersionAfterDownload;
    if (version.empty())
        version = ImageVersion(download_->records);
    if (firmware) {
        i.firmwareDamaged = false;
        if (!version.empty())
            i.firmwareVersion = version;
    } else {
        i.softlogicDamaged = false;
        if (!version.empty())
            i.softlogicVersion = version;
    }
    i.bootState = false;
    Keep(downloads_, *download_);
    download_.reset();
    // The host gets one more reply for its last record and must then connect again.
    session_.reset();
    trace("-- download complete, instrument restarted");
}

// ---------------------------------------------------------------- test side

Instrument Simulator::instrument() const {
    std::lock_guard lock(mutex_);
    return instrument_;
}

void Simulator::update(const std::function<void(Instrument&)>& change) {
    {
        std::lock_guard lock(mutex_);
        // Runs under the lock, so the function must change the instrument through its argument and
        // not call the simulator.
        change(instrument_);
        if (instrument_.inBootState())
            session_.reset();
    }
    wake(); // an opened lid ends a run at once
}

Plate Simulator::plate() const {
    std::lock_guard lock(mutex_);
    return plate_;
}

void Simulator::updatePlate(const std::function<void(Plate&)>& change) {
    std::lock_guard lock(mutex_);
    change(plate_);
    // status and startRun read the instrument's flag, so it has to follow the plate after each
    // change.
    instrument_.platePresent = plate_.present();
}

bool Simulator::changePlate(const std::function<void(Plate&)>& change, TimePoint now) {
    std::lock_guard lock(mutex_);
    // Unlike updatePlate, this refuses to touch the plate during a run and tells the caller so.
    if (runInProgressLocked(now))
        return false;
    change(plate_);
    instrument_.platePresent = plate_.present();
    return true;
}

void Simulator::addBreakpoint(Breakpoint breakpoint) {
    std::lock_guard lock(mutex_);
    // A run gets the breakpoints when startRun builds its settings, so they must be set before the
    // start.
    breakpoints_.push_back(breakpoint);
}

void Simulator::clearBreakpoints() {
    std::lock_guard lock(mutex_);
    breakpoints_.clear();
}

bool Simulator::held() const {
    std::lock_guard lock(mutex_);
    // A hold whose release is already asked for no longer counts, although the run has yet to take
    // it up.
    return run_ && !run_->finished() && run_->held() && !releaseRequested_;
}

void Simulator::release() {
    {
        std::lock_guard lock(mutex_);
        // Without a held run the flag is cleared, so a release too early does not carry over to
        // the next hold.
        releaseRequested_ = run_ && run_->held(); // taken at the clock's next reading
    }
    wake();
}

void Simulator::setCheckpointWindow(char letter, milliseconds least) {
    std::lock_guard lock(mutex_);
    checkpointWindows_[letter] = least;
}

void Simulator::setCheckpointAwait(char letter, std::string request) {
    std::lock_guard lock(mutex_);
    if (request.empty())
        checkpointAwaits_.erase(letter);
    else
        checkpointAwaits_[letter] = std::move(request);
}

void Simulator::setTimeScale(double scale) {
    std::lock_guard lock(mutex_);
    timing_.scale = scale;
}

void Simulator::setRealClock(std::function<TimePoint()> realNow) {
    std::lock_guard lock(mutex_);
    realNow_ = std::move(realNow);
}

void Simulator::setLocalTime(std::uint32_t localSeconds, TimePoint at) {
    std::lock_guard lock(mutex_);
    // Ties a local second to a time point; localSeconds counts on from the pair, and startRun then
    // leaves the computer's clock alone.
    localClock_ = {localSeconds, at};
}

std::string Simulator::state(TimePoint now) const {
    std::lock_guard lock(mutex_);
    const Instrument& i = instrument_;
    std::string text;
    if (poweredOff_)
        text += "power: off\n";
    text += "session: " + (session_ ? "host " + session_->hostId : std::string("none")) + "\n";
    text += "status: INSTRUMENT " + std::string(1, instrumentStatus(now)) + "\n";
    text += std::string("lid: ") + (i.lidClosed ? "closed" : "open") +
            "; tray: " + (i.tray == TrayPosition::Ejected ? "out" : "in") +
            "; plate: " + (i.platePresent ? "in" : "out") + "\n";
    if (i.interrupterScript)
        text += "photointerrupters: script " + i.interrupterScript->text() +
                (i.interrupterScript->finished(now) ? " (played)" : "") + "\n";
    text += "pumps: " + i.pumpLetters + " (syringes " + std::to_string(i.syringeMicrolitres[0]) +
            ", " + std::to_string(i.syringeMicrolitres[1]) + " ul)\n";
    text += "recipes: " + std::to_string(recipes_.size()) +
            "; association entries: " + std::to_string(association_.size()) + "\n";
    // In progress implies that the run exists, so it can be asked whether it is held.
    if (runInProgressLocked(now))
        text += std::string("run: in progress") + (run_->held() ? ", held" : "") + "\n";
    else
        text += "runs: " + std::to_string(runs_.size()) + "\n";
    for (const auto& [letter, wait] : checkpointWindows_)
        if (wait.count() > 0)
            text += std::string("checkpoint ") + letter + ": waits " +
                    std::to_string(wait.count()) + " ms\n";
    for (const auto& [letter, request] : checkpointAwaits_)
        text += std::string("checkpoint ") + letter + ": waits for a request " + request + "\n";
    text += "faults: " + std::to_string(faults_.size()) + " link, " +
            std::to_string(runFaults_.size()) + " run\n";
    for (const RunFault& f : runFaults_)
        text += "  " + f.text() + "\n";
    return text;
}

std::uint32_t Simulator::parameter(int number) const {
    std::lock_guard lock(mutex_);
    return parameters_.word(number);
}

void Simulator::setParameter(int number, std::uint32_t value) {
    std::lock_guard lock(mutex_);
    parameters_.setWord(number, value);
}

Record Simulator::record(int number) const {
    std::lock_guard lock(mutex_);
    return parameters_.record(number);
}

void Simulator::setRecord(int number, const Record& value) {
    std::lock_guard lock(mutex_);
    parameters_.setRecord(number, value);
}

void Simulator::eraseRecord(int number) {
    std::lock_guard lock(mutex_);
    parameters_.eraseRecord(number);
}

void Simulator::powerCycle() {
    std::lock_guard lock(mutex_);
    trace("-- power cycle");
    // Both halves happen under one lock, so no other call can see the instrument between them.
    switchOffLocked();
    switchOnLocked();
}

void Simulator::powerOff() {
    std::lock_guard lock(mutex_);
    trace("-- power off");
    switchOffLocked();
    poweredOff_ = true;
}

void Simulator::powerOn() {
    std::lock_guard lock(mutex_);
    if (!poweredOff_)
        return;
    trace("-- power on");
    poweredOff_ = false;
    switchOnLocked();
}

bool Simulator::poweredOff() const {
    std::lock_guard lock(mutex_);
    return poweredOff_;
}

// What switching off loses: everything but the flash.
void Simulator::switchOffLocked() {
    // Faults, breakpoints, checkpoint settings and the logs are not touched, so a test can set
    // them up before the power goes and read them after.
    session_.reset();
    sessionLapsed_ = false;
    outbox_.clear();
    assembler_.clear();
    recipes_.clear();
    association_.clear();
    running_ = false;
    run_.reset();
    motion_ = {};
    // With the outbox gone nothing is on the line any more, so the next frame need not wait for an
    // old one.
    lineFreeAt_ = {};
    // An unfinished download is logged as it stands; after power-on the host must begin it anew.
    if (download_)
        Keep(downloads_, *download_);
    download_.reset();
    trayMovingUntil_ = {};
    busyUntil_ = {};
    releasePollsLeft_ = 0;
}

// What the instrument starts with at power-on.
void Simulator::switchOnLocked() {
    assembler_.clear();
    instrument_.syringeMicrolitres = {0, 0, 0};
    instrument_.bootState = false;
    instrument_.tray = TrayPosition::Retracted;
    instrument_.headAtHome = true;
    // Places marked 'X' stay as they are, so the number of pumps in the identity reply does not
    // change.
    for (char& letter : instrument_.pumpLetters)
        if (letter != 'X')
            letter = 'N';
    parameters_.reload();
}

void Simulator::addFault(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void Simulator::addRunFault(RunFault fault) {
    std::lock_guard lock(mutex_);
    // A late answer to "Start run!" is the request's own: the run starts
    // as ever, and its reports go out while the answer waits.
    if (fault.kind() == RunFault::Kind::LateStart) {
        // Becomes a link fault that delays the reply to the start request once. It is therefore
        // counted with the link faults in state, and deliver spends it.
        faults_.push_back(Fault::Delay(std::chrono::seconds(fault.lateSeconds()))
                              .on(std::string(SpecOf(Command::StartRun).type))
                              .once());
        return;
    }
    runFaults_.push_back(std::move(fault));
}

void Simulator::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    runFaults_.clear();
}

void Simulator::inject(std::string characters) {
    {
        std::lock_guard lock(mutex_);
        // The earliest possible time puts the text ahead of everything waiting, so it goes out as
        // soon as the line is free.
        schedule(TimePoint::min(), std::move(characters));
    }
    wake();
}

void Simulator::hangUp() {
    {
        std::lock_guard lock(mutex_);
        // Sorts ahead of the frames still waiting, so they do not go out before the line drops.
        schedule(TimePoint::min(), {}, 0, true);
    }
    wake();
}

std::vector<ReceivedFrame> Simulator::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<TimePoint> Simulator::keepAlives() const {
    std::lock_guard lock(mutex_);
    return keepAlives_;
}

std::vector<std::string> Simulator::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

std::optional<Session> Simulator::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::map<std::string, std::string> Simulator::recipes() const {
    std::lock_guard lock(mutex_);
    return recipes_;
}

std::vector<AssociationEntry> Simulator::associationTable() const {
    std::lock_guard lock(mutex_);
    return association_;
}

std::vector<RunRecord> Simulator::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::vector<DownloadRecord> Simulator::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

void Simulator::clearLogs() {
    std::lock_guard lock(mutex_);
    received_.clear();
    keepAlives_.clear();
    violations_.clear();
    // If a run is under way its record goes too; takeDue then finds no match for its frames and
    // sends them without recording them.
    runs_.clear();
    downloads_.clear();
}

} // namespace sim
