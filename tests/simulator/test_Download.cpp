// Firmware and softlogic download: E1, the E3 record frames with their
// sequence character and record checks, and what a completed download does.

#include "SimulatorTesting.h"

#include <gtest/gtest.h>

using namespace sim;
using namespace simtest;

namespace {

// Download conversations are built from this frame and Record's below. Begin names the memory in
// an E1 frame, and the E2 reply carries at index 4 the sequence character the next record must
// bear and at index 5 a status digit: "(cE213FFFF)" asks for record '1' with status 3. Each
// accepted record moves the character on by one, and the end record brings status 9. The tests
// either spell the characters out or feed reply[4] back into Record.
std::string Begin(char memory, char address = Host) {
    return Frame("Begin Download!", "E1", std::string(1, memory), address);
}

// The command text is empty, and the line feed after the record belongs to the payload: it must
// come before the frame's trailer, not after the closing parenthesis.
std::string Record(char sequence, const std::string& record, char address = Host) {
    return Frame("", "E3", sequence + record + "\n", address);
}

// The last byte brings the sum of a record's bytes to zero modulo 256: 02+00+00+02+10+00 is 14
// hexadecimal, and 100 less 14 gives EC. These strings must stay above the case tables, since
// objects at namespace scope in one file are initialised in order and the tables copy them.
const std::string BaseRecord = ":020000021000EC";
const std::string DataRecord = ":10010000214601360121470136007EFE09D2190140";
const std::string EndRecord = ":00000001FF";

// Status 3 answers the begin, 0 each record taken and 9 the end record. The sequence character
// still moves on in that last reply, to '4'.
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
    // The records are kept as sent, without the sequence character and the line feed that Record
    // put around them.
    EXPECT_EQ(downloads[0].records, (std::vector<std::string>{BaseRecord, DataRecord, EndRecord}));
    EXPECT_FALSE(simulator.session()) << "the new firmware starts afresh";
    EXPECT_TRUE(simulator.violations().empty());
}

// No Connect here: a damaged instrument must take a whole download without one. Both memories are
// repaired in turn, and only then is the state read again.
TEST(Download, RepairsDamagedImagesInBootStateWithoutASession) {
    Simulator simulator;
    InProcessLink link(simulator);
    simulator.update([](Instrument& i) {
        i.firmwareDamaged = true;
        i.softlogicDamaged = true;
        // Four digits without dots, which the identity reply shows as 0.3.10. Nothing is set for
        // the softlogic, so its old version has to survive its own download.
        i.firmwareVersionAfterDownload = "0310";
    });
    EXPECT_EQ(ReadIdentity(Exchange(link, WhoAreYou)).state, '1');
    // The boot loader takes neither a session nor other requests.
    EXPECT_EQ(Exchange(link, ConnectToMe()), "");
    EXPECT_EQ(Exchange(link, Frame("Read Parameter:", "C1", "09")), "");

    for (char memory : {FirmwareMemory, SoftlogicMemory}) {
        std::string reply = Exchange(link, Begin(memory));
        // Stops the test on an empty or foreign reply before reply[4] is used as the sequence
        // character.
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

// A data record of the text's bytes at this address, its checksum right.
std::string TextRecord(const std::string& text, unsigned address) {
    // The header is the count of text bytes, the address with its high byte first, and type 0 for
    // data. The count has one byte, so a text may have 255 characters at most.
    std::vector<unsigned> bytes = {static_cast<unsigned>(text.size()), (address >> 8) & 0xFF,
                                   address & 0xFF, 0};
    for (const char c : text)
        bytes.push_back(static_cast<unsigned char>(c));
    unsigned sum = 0;
    for (const unsigned b : bytes)
        sum += b;
    // The outer mask matters when the sum is a multiple of 256: 100 less 0 would be three
    // hexadecimal digits, where the record needs 00.
    bytes.push_back((0x100 - (sum & 0xFF)) & 0xFF);
    std::string record = ":";
    for (const unsigned b : bytes)
        record += Hex(b, 2);
    return record;
}

// After a download the instrument reports the version of what it received:
// the one set for after a download, else the text the image carries.
struct VersionCase {
    std::string name;
    char memory;
    std::vector<std::string> data; // data records between the base and the end record
    std::string after;             // the version set for after a download
    std::string firmware, softlogic;
};

// Where an image brings no version, 0.3.0f and 0.2.01 are what the instrument had before. In
// TextAcrossTwoRecords the first text is 17 characters long, so the second starts at address 17
// and "0.3" joins ".1b". In NoPartOfALongerNumber, "0.3.1a" does occur inside "10.3.1a2", but the
// digits on both sides rule it out.
const VersionCase VersionCases[] = {
    {"TheImagesOwnFirmwareText",
     FirmwareMemory,
     {TextRecord("K731 firmware 0.3.1a K731 firmware 0.3.1a", 0)},
     "",
     "0.3.1a",
     "0.2.01"},
    {"TheImagesOwnSoftlogicText",
     SoftlogicMemory,
     {TextRecord("K731 softlogic 0.2.02 ", 0)},
     "",
     "0.3.0f",
     "0.2.02"},
    {"TextAcrossTwoRecords",
     FirmwareMemory,
     {TextRecord("K731 firmware 0.3", 0), TextRecord(".1b K731", 17)},
     "",
     "0.3.1b",
     "0.2.01"},
    {"TheSetVersionOverTheImagesText",
     FirmwareMemory,
     {TextRecord("K731 firmware 0.3.1a", 0)},
     "0320",
     "0.3.20",
     "0.2.01"},
    {"AnImageWithoutTextKeepsTheOldVersion", FirmwareMemory, {DataRecord}, "", "0.3.0f", "0.2.01"},
    {"NoPartOfALongerNumber",
     FirmwareMemory,
     {TextRecord("build 10.3.1a2 of 2026", 0)},
     "",
     "0.3.0f",
     "0.2.01"},
};

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, AfterADownloadTheInstrumentReportsTheVersionItReceived) {
    const VersionCase& c = GetParam();
    Simulator simulator;
    InProcessLink link(simulator);
    // An empty version leaves the choice to the image's own text; only the field of the memory
    // under test is written.
    simulator.update([&c](Instrument& i) {
        (c.memory == FirmwareMemory ? i.firmwareVersionAfterDownload
                                    : i.softlogicVersionAfterDownload) = c.after;
    });
    Connect(simulator, link);
    std::vector<std::string> records = {BaseRecord};
    records.insert(records.end(), c.data.begin(), c.data.end());
    records.push_back(EndRecord);
    std::string reply = Exchange(link, Begin(c.memory));
    for (const std::string& record : records) {
        // Checked before each record, because the sequence character is taken from this reply; the
        // streamed record shows where a download broke off.
        ASSERT_EQ(reply.substr(0, 4), "(cE2") << record;
        reply = Exchange(link, Record(reply[4], record));
    }
    ASSERT_EQ(reply.substr(5, 1), "9") << "completed";
    const IdentityAsRead identity = ReadIdentity(Exchange(link, WhoAreYou));
    EXPECT_EQ(identity.firmware, c.firmware);
    EXPECT_EQ(identity.softlogic, c.softlogic);
}

INSTANTIATE_TEST_SUITE_P(Images, VersionTest, testing::ValuesIn(VersionCases),
                         [](const auto& info) { return info.param.name; });

// Status digits sit after the sequence character in the expected replies: 2 for an unknown memory,
// 8 for a record with no begin, 5 for a wrong checksum, 6 for a malformed record and 7 for a wrong
// sequence.
struct RefusalCase {
    std::string name;
    std::vector<std::string> frames; // the last one's reply is checked
    std::string reply;
};

// WrongLength announces three data bytes but carries two. Its checksum no longer fits either, so
// status 6 rather than 5 shows that the length is judged first. OutOfSequence repeats '1' after it
// was accepted, and the reply still asks for '2'.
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
    // Replies to the earlier frames are overwritten unchecked; they only bring the download to the
    // point of refusal.
    for (const std::string& frame : GetParam().frames)
        reply = Exchange(link, frame);
    EXPECT_EQ(reply, GetParam().reply);
    // A download that was begun but not finished is not listed either, even after an accepted
    // record as in OutOfSequence.
    EXPECT_TRUE(simulator.downloads().empty());
}

INSTANTIATE_TEST_SUITE_P(Records, RefusalTest, testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return info.param.name; });

// The refusal asks for '1' again, so the corrected record goes out under the same character and
// only then does the reply move on to '2'.
TEST(Download, ARefusedRecordCanBeSentAgain) {
    Simulator simulator;
    InProcessLink link(simulator);
    Connect(simulator, link);
    Exchange(link, Begin('L'));
    EXPECT_EQ(Exchange(link, Record('1', ":020000021000ED")), "(cE215FFFF)\r\n");
    EXPECT_EQ(Exchange(link, Record('1', BaseRecord)), "(cE220FFFF)\r\n");
}

} // namespace
