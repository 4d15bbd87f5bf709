#pragma once

// Runs on the simulator in-process with a stepped clock: the instrument's
// times pass as the test moves the clock, replies come at once, the plate
// gives its exact expected values (noise off).

#include "SimulatorTesting.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace simtest {

// One instrument frame as the program's receiver cuts it.
struct SentFrame {
    char address = 0;
    std::string type;
    std::string payload; // without the trailer

    std::string text() const { return type + "|" + payload; }
};

inline std::vector<SentFrame> SentFrames(const std::string& wire) {
    std::vector<SentFrame> frames;
    std::size_t start = 0;
    while (true) {
        const std::size_t open = wire.find('(', start);
        const std::size_t close = wire.find(')', open);
        if (open == std::string::npos || close == std::string::npos)
            return frames;
        const std::string inside = wire.substr(open + 1, close - open - 1);
        if (inside.size() >= 7)
            frames.push_back({inside[0], inside.substr(1, 2), inside.substr(3, inside.size() - 7)});
        start = close + 1;
    }
}

inline std::vector<std::string> Texts(const std::vector<SentFrame>& frames) {
    std::vector<std::string> texts;
    for (const SentFrame& f : frames)
        texts.push_back(f.text());
    return texts;
}

// A well report's fields.
struct WellReport {
    std::string label, recipe;
    char tag = 0, sensor = 0;
    std::uint32_t stamp = 0;
    std::vector<std::string> readings;
};

inline WellReport ReadWellReport(const std::string& payload) {
    WellReport r;
    const std::size_t p = payload.find(';', 3);
    r.label = payload.substr(0, 3);
    r.recipe = payload.substr(3, p - 3);
    r.tag = payload[p + 1];
    r.sensor = payload[p + 2];
    r.stamp = *sim::ParseHex(payload.substr(p + 3, 8));
    const std::size_t q = payload.find(';', p + 15);
    std::string readings = payload.substr(p + 15, q - p - 15);
    std::size_t s = 0;
    while (true) {
        const std::size_t comma = readings.find(',', s);
        r.readings.push_back(readings.substr(s, comma - s));
        if (comma == std::string::npos)
            break;
        s = comma + 1;
    }
    return r;
}

inline sim::Timing SteppedTiming() {
    sim::Timing timing = sim::Timing::Fast();
    timing.scale = 1.0;
    timing.replyLatency = sim::milliseconds(0);
    timing.statusInterval = sim::milliseconds(0);
    return timing;
}

class RunTest : public testing::Test {
protected:
    void SetUp() override {
        Connect(simulator, link);
        simulator.updatePlate([](sim::Plate& p) {
            p.usePreset("uniform");
            p.setNoise(false);
        });
    }
    // A case whose run broke a rule, or whose hold or awaited request lapsed,
    // fails, unless it expects that and has asserted and cleared it itself.
    void TearDown() override {
        for (const std::string& violation : simulator.violations())
            ADD_FAILURE() << "the simulator recorded: " << violation;
    }
    std::string exchange(const std::string& frames) { return Exchange(link, frames); }
    void define(const std::string& name, const std::string& text) {
        const std::string reply =
            exchange(Frame("Define Recipe:", "B1", "r" + name + ";" + text + ";"));
        ASSERT_EQ(reply.substr(5, 3), "r0X") << name << ": " << reply;
    }
    void append(const std::string& entries) {
        const std::string reply = exchange(Frame("Append to Association:", "BM", "a" + entries));
        ASSERT_EQ(reply.substr(5, 3), "a0X") << entries << ": " << reply;
    }
    // Starts the run and lets it go to its end.
    std::vector<SentFrame> run() { return SentFrames(exchange(Frame("Start run!", "B3", "x"))); }
    std::vector<std::string> runTexts() { return Texts(run()); }

    sim::Simulator simulator{SteppedTiming()};
    sim::InProcessLink link{simulator};
};

} // namespace simtest
