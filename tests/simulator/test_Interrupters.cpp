// The photointerrupter word 0F160 as the final test reads it: the lid's two
// sensors apart, the tray and head between their sensors, and scripts of the
// technician's hands played read by read or in time.

#include "SimulatorTesting.h"
#include "simulator/InterrupterScript.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

class InterrupterTest : public testing::Test {
protected:
    void SetUp() override { Connect(simulator, link); }
    // The word's first byte, as a read of the word returns it.
    std::string peek() {
        // In "(cF20F160:2B00,FFFF)" the first ten characters are the echo, the next two the byte
        // returned, and the second byte must be 00. These are EXPECTs because ASSERT can only be
        // used in a function that returns void.
        const std::string reply = Exchange(link, Frame("Read one word!", "F1", "0F16001"));
        EXPECT_EQ(reply.substr(0, 10), "(cF20F160:") << reply;
        EXPECT_EQ(reply.substr(12, 3), "00,") << reply;
        return reply.substr(10, 2);
    }

    Simulator simulator{Timing::Fast()};
    InProcessLink link{simulator};
};

TEST_F(InterrupterTest, TheLidSensorsTripApartAndAnAxisMayStandBetweenItsSensors) {
    // The bytes add up from single bits: 01 and 02 for the two lid sensors, 08 for the tray in and
    // 20 for the head home, together 2B. A tray between its sensors takes away 08 and leaves 23; a
    // head between its sensors takes away 20 and leaves 0B.
    const struct {
        const char* name;
        std::function<void(Instrument&)> change;
        const char* byte;
    } cases[] = {
        {"lid closed, tray in, head home", [](Instrument&) {}, "2B"},
        {"first lid sensor only", [](Instrument& i) { i.lidSensorsClosed = 0x01; }, "29"},
        {"second lid sensor only", [](Instrument& i) { i.lidSensorsClosed = 0x02; }, "2A"},
        {"lid open", [](Instrument& i) { i.lidClosed = false; }, "28"},
        {"tray between its sensors", [](Instrument& i) { i.trayInMidTravel = true; }, "23"},
        {"head between its sensors", [](Instrument& i) { i.headInMidTravel = true; }, "0B"},
        {"all clear, as the final test begins",
         [](Instrument& i) {
             i.lidClosed = false;
             i.trayInMidTravel = true;
             i.headInMidTravel = true;
         },
         "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simulator.update([&c](Instrument& i) {
            // Starts each case from a default instrument; otherwise the changes of earlier cases
            // would pile up.
            i = Instrument{};
            c.change(i);
        });
        EXPECT_EQ(peek(), c.byte);
    }
}

// One status a read, then the last one stays; a written word's echo shows
// the status without using up a read. The script goes before a set byte.
TEST_F(InterrupterTest, AScriptAdvancesWithEachRead) {
    // Both are set to show which one wins: FC must not appear until the script is removed at the
    // end.
    simulator.update([](Instrument& i) {
        i.interrupterByte = 0xFC;
        i.interrupterScript = InterrupterScript::PerRead({0x00, 0x04, 0x00, 0x08});
    });
    std::string seen;
    for (int read = 0; read < 3; ++read)
        seen += peek() + ";";
    // Three of the four statuses have been read, so the script is not finished until the read
    // after the write takes the last one.
    EXPECT_FALSE(simulator.instrument().interrupterScript->finished(link.now()));
    // The echo shows 08, the status the next read will get, and not the 0000 written. The
    // following peek still returns 08, so the echo has used nothing up.
    EXPECT_EQ(Exchange(link, Frame("Write one word!", "F3", "0F1600000")),
              "(cF20F160:0800,FFFF)\r\n");
    seen += peek() + ";";
    EXPECT_TRUE(simulator.instrument().interrupterScript->finished(link.now()));
    for (int read = 0; read < 2; ++read)
        seen += peek() + ";";
    EXPECT_EQ(seen, "00;04;00;08;08;08;");
    EXPECT_NE(simulator.state(link.now()).find("photointerrupters: script 00,04,00,08 (played)"),
              std::string::npos)
        << simulator.state(link.now());
    simulator.update([](Instrument& i) { i.interrupterScript.reset(); });
    EXPECT_EQ(peek(), "FC");
}

// A script in time holds each status for its while from the first read on,
// however often the word is read.
TEST_F(InterrupterTest, AScriptInTimeHoldsEachStatus) {
    simulator.update([](Instrument& i) {
        i.interrupterScript = *InterrupterScript::Parse("00,20,00,10 every 1.5");
    });
    // Ten seconds pass before anything is read. If the script ran from the moment it was set, the
    // first read would already give the last status, 10.
    link.advance(std::chrono::seconds(10));
    // The waits add up to reads at 0, 1000, 1500, 3000, 4499, 4500 and 64500 ms after the first. A
    // status changes exactly on a multiple of 1500 ms, and the script counts as finished as soon
    // as its last status begins, at 4500 ms.
    const struct {
        int afterMs;
        const char* byte;
        bool finished;
    } reads[] = {
        {0, "00", false},    {1000, "00", false}, {500, "20", false},  {1500, "00", false},
        {1499, "00", false}, {1, "10", true},     {60000, "10", true},
    };
    for (const auto& r : reads) {
        link.advance(milliseconds(r.afterMs));
        EXPECT_EQ(peek(), r.byte) << r.afterMs;
        EXPECT_EQ(simulator.instrument().interrupterScript->finished(link.now()), r.finished)
            << r.afterMs;
    }
}

// An accepted text is compared in its normal form: presets written out, bytes as two upper-case
// digits, outer spaces gone and the interval kept. "0,4,a,fc" thus becomes "00,04,0A,FC". For
// refused texts the error column is only a part of the message.
TEST(InterrupterScripts, TextFormsAndTheirRefusals) {
    const struct {
        const char* text;
        const char* parsed; // nullptr: refused
        const char* error;
    } cases[] = {
        {"tray", "00,04,00,08,00,08,00", ""},
        {"head", "00,20,00,10,00,10,00,20", ""},
        {"lid1", "00,01,00", ""},
        {"lid2", "00,02,00", ""},
        {"lid3", "00,03,00", ""},
        {"flicker", "00,04,00,04,00,08,00,08,00", ""},
        {"wrong-order", "00,08,00,04,00,04,00", ""},
        {"0,4,a,fc", "00,04,0A,FC", ""},
        {"tray every 2", "00,04,00,08,00,08,00 every 2", ""},
        {"  00,01  every 0.25 ", "00,01 every 0.25", ""},
        {"", nullptr, "a script is a preset"},
        {"00,1g", nullptr, "nor hexadecimal bytes: 00,1g"},
        {"00,100", nullptr, "nor hexadecimal bytes"},
        {"00,", nullptr, "nor hexadecimal bytes"},
        {",00", nullptr, "nor hexadecimal bytes"},
        {"tray every", nullptr, "ends with \"every S\""},
        {"tray twice", nullptr, "ends with \"every S\""},
        {"tray every 1 more", nullptr, "ends with \"every S\""},
        {"tray every 0", nullptr, "every takes seconds from 0.001 to 3600, not 0"},
        {"tray every x", nullptr, "every takes seconds"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto script = InterrupterScript::Parse(c.text, &error);
        if (c.parsed) {
            // Has to end the test on a refusal, since the next line dereferences the result.
            ASSERT_TRUE(script) << c.text << ": " << error;
            EXPECT_EQ(script->text(), c.parsed) << c.text;
        } else {
            EXPECT_FALSE(script) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
}

} // namespace
