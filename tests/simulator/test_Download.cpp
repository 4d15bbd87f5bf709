// Firmware and softlogic download: E1, the E3 record frames with their
// sequence character and record checks, and what a completed download does.

#include "SimulatorTesting.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

std::string Begin(char memory, char address = Host) {
    return Frame("Begin Download!", "E1", std::string(1, memory), address);
}

std::string Record(char sequence, const std::string& record, char address = Host) {
    return Frame("", "E3", sequence + record + "\n", address);
}

const std::string BaseRecord = ":020000021000EC";
const std::string DataRecord = ":10010000214601360121470136007EFE09D2190140";
const std::string EndRecord = ":00000001FF";

TEST(Download, RecordsAreAskedForOneByOneUntilTheEndRecord) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    EXPECT_EQ(Exchange(link, Begin('L')), "(cE213FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Record('1', BaseRecord)), "(cE220FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Record('2', DataRecord)), "(cE230FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Record('3', EndRecord)), "(cE249FFFF)\r\n");
    const auto downloads = simulator.downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0].complete);
    EXPECT_EQ(downloads[0].memory, FirmwareMemory);
    EXPECT_EQ(downloads[0].records, (std::vector<std::string>{BaseRecord, DataRecord, EndRecord}));
    EXPECT_FALSE(simulator.session()) << "the new firmware starts afresh";
    EXPECT_TRUE(simulator.violations().empty());
}

TEST(Download, RepairsDamagedImagesInBootStateWithoutASession) {
    Simulator simulator;
    InProcessLink link(simulator);
    simulator.update([](Instrument& i) {
        i.firmwareDamaged = true;
        i.softlogicDamaged = true;
        i.firmwareVersionAfterDownload = "0310";
    });
    EXPECT_EQ(ReadIdentity(Exchange(link, WhoAreYou)).state, '1');
    // The boot loader takes neither a session nor other requests.
    EXPECT_EQ(Exchange(link, ConnectToMe()), "");
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "09")), "");

    for (char memory : {FirmwareMemory, SoftlogicMemory}) {
        std::string reply = Exchange(link, Begin(memory));
        ASSERT_EQ(reply.substr(0, 4), "(cE2");
        char sequence = reply[4];
        for (const std::string& record : {BaseRecord, DataRecord, EndRecord}) {
            reply = Exchange(link, Record(sequence, record));
            sequence = reply[4];
        }
        EXPECT_EQ(reply[5], '9');
    }
    const IdentityAsRead after = ReadIdentity(Exchange(link, WhoAreYou));
    EXPECT_EQ(after.state, '0');
    EXPECT_EQ(after.firmware, "0.3.10");
    EXPECT_EQ(after.softlogic, "0.2.01");
}

struct RefusalCase {
    std::string name;
    std::vector<std::string> frames; // the last one's reply is checked
    std::string reply;
};

const RefusalCase RefusalCases[] = {
    {"UnknownMemory", {Begin('X')}, "(cE202FFFF)\r\n"},
    {"RecordWithoutBegin", {Record('0', BaseRecord)}, "(cE208FFFF)\r\n"},
    {"WrongChecksum", {Begin('H'), Record('1', ":020000021000ED")}, "(cE215FFFF)\r\n"},
    {"WrongLength", {Begin('H'), Record('1', ":030000021000EC")}, "(cE216FFFF)\r\n"},
    {"NotHex", {Begin('H'), Record('1', ":02000002100GEC")}, "(cE216FFFF)\r\n"},
    {"NoColon", {Begin('H'), Record('1', "020000021000EC")}, "(cE216FFFF)\r\n"},
    {"OutOfSequence",
     {Begin('H'), Record('1', BaseRecord), Record('1', DataRecord)},
     "(cE227FFFF)\r\n"},
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesWithAnErrorStatusAndKeepsTheSequence) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    std::string reply;
    for (const std::string& frame : GetParam().frames)
        reply = Exchange(link, frame);
    EXPECT_EQ(reply, GetParam().reply);
    EXPECT_TRUE(simulator.downloads().empty());
}

INSTANTIATE_TEST_SUITE_P(Records, RefusalTest, testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return info.param.name; });

TEST(Download, ARefusedRecordCanBeSentAgain) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    Exchange(link, Begin('L'));
    EXPECT_EQ(Exchange(link, Record('1', ":020000021000ED")), "(cE215FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Record('1', BaseRecord)), "(cE220FFFF)\r\n");
}

} // namespace
