#pragma once

// Faults the simulated instrument commits on demand, one rule per fault:
// what to do, to which requests (frame type and payload beginning), to which
// of the request's reply frames, and how many times.
//
//   simulator.addFault(Fault::Silence().on("C1").times(1));
//   simulator.addFault(Fault::RequestStatus('7').on("B7").matching("e"));
//   simulator.addFault(Fault::OtherHost('Z').on("F1"));

#include "simulator/Timing.h"

#include <optional>
#include <string>

namespace sim {

class Fault {
public:
    enum class Kind {
        Silence,          // unheard: no effect, no reply (with onReply: that reply lost)
        WrongNumberEcho,  // C2: another parameter number; F2: another address
        WrongValueEcho,   // C2: the value's lowest bit flipped; F2: the word's
        WrongTag,         // B6: another tag letter
        RequestStatus,    // B6: this REQUEST digit
        InstrumentStatus, // B6: this INSTRUMENT digit
        ReplyStatus,      // C2, E2: this status character
        StatusText,       // B6: this status text
        ShortReply,       // the reply cut to fewer than eight characters inside "(" ")"
        RawReply,         // these characters instead of the reply frame
        OtherHost,        // the reply addressed to another host
        FrameBefore,      // these characters sent just before the replies
        Delay,            // the replies held back this long (not scaled)
        HangUp,           // the line hangs up as the request arrives; it is not served
    };

    static Fault Silence() { return Fault(Kind::Silence); }
    static Fault WrongNumberEcho() { return Fault(Kind::WrongNumberEcho); }
    static Fault WrongValueEcho() { return Fault(Kind::WrongValueEcho); }
    static Fault WrongTag() { return Fault(Kind::WrongTag); }
    static Fault RequestStatus(char digit) {
        return Fault(Kind::RequestStatus).withCharacter(digit);
    }
    static Fault InstrumentStatus(char digit) {
        return Fault(Kind::InstrumentStatus).withCharacter(digit);
    }
    static Fault ReplyStatus(char status) { return Fault(Kind::ReplyStatus).withCharacter(status); }
    static Fault StatusText(std::string text) {
        return Fault(Kind::StatusText).withText(std::move(text));
    }
    static Fault ShortReply() { return Fault(Kind::ShortReply); }
    static Fault RawReply(std::string characters) {
        return Fault(Kind::RawReply).withText(std::move(characters));
    }
    static Fault OtherHost(char address) { return Fault(Kind::OtherHost).withCharacter(address); }
    static Fault FrameBefore(std::string characters) {
        return Fault(Kind::FrameBefore).withText(std::move(characters));
    }
    static Fault Delay(milliseconds delay) {
        Fault fault(Kind::Delay);
        fault.delay_ = delay;
        return fault;
    }
    static Fault HangUp() { return Fault(Kind::HangUp); }

    // Only requests of this frame type ("C1", "B5"...); any type when unset.
    Fault& on(std::string frameType) {
        frameType_ = std::move(frameType);
        return *this;
    }
    // Only requests whose payload begins so (a tag letter, a parameter number).
    Fault& matching(std::string payloadPrefix) {
        payloadPrefix_ = std::move(payloadPrefix);
        return *this;
    }
    // Only the request's reply frame with this index (0 the first); every
    // reply frame of the request when unset.
    Fault& onReply(int index) {
        replyIndex_ = index;
        return *this;
    }
    // Applies to this many matching requests, then expires; for ever when unset.
    Fault& times(int count) {
        remaining_ = count;
        return *this;
    }
    Fault& once() { return times(1); }

    Kind kind() const { return kind_; }
    char character() const { return character_; }
    const std::string& text() const { return text_; }
    milliseconds delay() const { return delay_; }
    const std::string& frameType() const { return frameType_; }
    const std::string& payloadPrefix() const { return payloadPrefix_; }
    std::optional<int> replyIndex() const { return replyIndex_; }
    std::optional<int> remaining() const { return remaining_; }

    bool matches(const std::string& type, const std::string& payload) const {
        return (frameType_.empty() || frameType_ == type) &&
               payload.compare(0, payloadPrefix_.size(), payloadPrefix_) == 0;
    }
    bool expired() const { return remaining_ && *remaining_ <= 0; }
    void use() {
        if (remaining_)
            --*remaining_;
    }

private:
    explicit Fault(Kind kind) : kind_(kind) {}
    Fault& withCharacter(char c) {
        character_ = c;
        return *this;
    }
    Fault& withText(std::string text) {
        text_ = std::move(text);
        return *this;
    }

    Kind kind_;
    char character_ = 0;
    std::string text_;
    milliseconds delay_{0};
    std::string frameType_;
    std::string payloadPrefix_;
    std::optional<int> replyIndex_;
    std::optional<int> remaining_;
};

} // namespace sim
