// Well values computed straight from report fields and the run constants:
// currents with dark and stitching, counts with spike rejection, dead time
// and colours, the choice by sensor, and the errors that end a value empty.
#include "core/modLog.h"
#include "link/modQlon.h"
#include "run/frmLumiTerm.h"
#include "runtime/Basic.h"
#include "support/ScriptedDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using testsupport::ScriptedDialogs;

constexpr std::int32_t Yellow = frmLumiTerm::WellColorYellow;
constexpr std::int32_t Red = frmLumiTerm::WellColorRed;

// The window is a single shared instance and the computations read their constants from its
// fields, so each test starts from the values set here and overwrites what it needs. They keep the
// arithmetic easy: with a dark current of 10 and a stitching ratio of 2, a reading of 110 becomes
// 200.
class WellValues : public ::testing::Test {
protected:
    void SetUp() override {
        window = &frmLumiTerm::Instance();
        window->RunStitchingRatio = 2.0F;
        window->RunLowCurrentLimit = 6.0F;
        window->LastDarkCurrent = 10.0F;
        window->RunSpikeRatio = 10.0F;
        // A pulse-pair resolution of zero switches the dead-time correction off, so count rates
        // stay as read unless a case sets another value.
        window->RunPulsePairResolution = 0.0F;
        window->RunCountRateLimit = 1.0e6F;
        window->KineticMode = false;
        // A fixed start time makes the line in the rejected-data file predictable.
        window->RunStartTime = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 5));
        // Outside a run an error shows its box at once. During a run it is held, which the last
        // test here relies on.
        modQlon::RunInProgress = false;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(modQlon::RejectedDataFile.open(folder.filePath(QStringLiteral("Rejected.txt")),
                                                   TextFile::Mode::Append));
    }
    // The file is closed before the temporary folder, a member of the fixture, is destroyed and
    // deletes its contents. Unloading the window drops the constants and slots the test changed.
    void TearDown() override {
        modQlon::RejectedDataFile.close();
        modQlon::RunInProgress = false;
        frmLumiTerm::Unload();
    }

    // This reads through a second handle while the program's own is still open, so a rejected
    // reading must have reached the file by the time Counts returns. A file that cannot be opened
    // reads as empty.
    QString rejected() const {
        QFile file(folder.filePath(QStringLiteral("Rejected.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    frmLumiTerm* window = nullptr;
    QTemporaryDir folder;
};

// The value runs to the first comma or semicolon, whichever ends the first reading, but a field
// without any semicolon holds no finished report and gives nothing. A comma in first place does
// not end the value: ",34;" gives ",34", while "12,34;56;" gives "12".
TEST(ReportFieldValue, FirstReadingOfTheFirstReport) {
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"123;", "123"}, {"12,34;56;", "12"}, {",34;", ",34"},   {";12;", ""}, {"123", ""},
        {"", ""},        {"Over;", "Over"},   {"1.5,2;", "1.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frmLumiTerm::ReportFieldValue(QString::fromLatin1(c.field)),
                  QString::fromLatin1(c.value))
            << c.field;
}

// The value is (reading - dark) x ratio, so 110 gives (110 - 10) x 2 = 200; with total set it is
// multiplied by the dwell, 200 x 2.5 = 500. 999997 is still computed, and anything above it, or
// Over, becomes 99999999999 in yellow. A result below zero is written as 0, one below the
// low-current limit keeps its value, 12 giving 4, and both turn yellow. A missing reading gives 0
// in red.
TEST_F(WellValues, CurrentsDarkCorrectedStitchedAndMarked) {
    const struct {
        const char* readings;
        float dwell;
        std::int16_t total;
        double value;
        std::int32_t color;
    } cases[] = {
        {"110;", 1.0F, 0, 200.0, 0},
        {"110;", 2.5F, 1, 500.0, 0},
        {"110,7;", 1.0F, 0, 200.0, 0},
        {"999997;", 1.0F, 0, (999997.0 - 10.0) * 2.0, 0},
        {"999997.5;", 1.0F, 0, 99999999999.0, Yellow},
        {"Over;", 1.0F, 0, 99999999999.0, Yellow},
        {"1E40;", 1.0F, 0, 99999999999.0, Yellow},
        {"5;", 1.0F, 0, 0.0, Yellow},  // below the dark current
        {"12;", 1.0F, 0, 4.0, Yellow}, // below the low-current limit
        {";", 1.0F, 0, 0.0, Red},
        {"", 1.0F, 0, 0.0, Red},
    };
    for (const auto& c : cases) {
        const frmLumiTerm::WellValue v =
            window->Current(QString::fromLatin1(c.readings), c.dwell, c.total);
        EXPECT_EQ(v.Value.typeId(), QMetaType::Double) << c.readings;
        EXPECT_DOUBLE_EQ(v.Value.toDouble(), c.value) << c.readings;
        EXPECT_EQ(v.Color, c.color) << c.readings;
    }
}

// Rejected readings are replaced by the mean of the rest: 100 + 101 + 99 + 100 = 400 over four
// readings, scaled to five, gives 500. A spike ratio of 1, kinetic mode or fewer than three
// readings leaves the sum as it is. Dead time divides the rate by 1 - f, where f is rate x
// resolution: 1000 x 0.0001 = 0.1 gives 1000 / 0.9 = 1111. At f = 0.9 this still holds, and above
// it the value becomes 100000000 in yellow.
TEST_F(WellValues, CountsWithSpikesDeadTimeAndColours) {
    const struct {
        const char* what;
        const char* readings;
        float spikeRatio;
        bool kinetic;
        float dwell;
        std::int16_t total;
        float pulsePair;
        float limit;
        std::int32_t value;
        std::int32_t color;
    } cases[] = {
        {"spike rejected", "100,101,99,100,5000;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 500, 0},
        {"two spikes", "100,98,102,99,101,3000,4000;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 700, 0},
        {"spike first", "5000,100,101,99,100;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 500, 0},
        // The search narrows the table from both ends without sorting it:
        // the middle reading here is 600, so 900 goes with 10000.
        {"rising readings", "100,200,300,400,500,600,700,800,900,10000;", 10.0F, false, 1.0F, 0,
         0.0F, 1e6F, 4500, 0},
        {"eleven readings", "50,52,48,51,49,50,53,47,900,50,51;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F,
         551, 0},
        {"middle reading 0", "0,0,0,0,7;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 7, 0},
        {"spike ratio 1", "100,101,99,100,5000;", 1.0F, false, 1.0F, 0, 0.0F, 1e6F, 5400, 0},
        {"kinetic", "100,101,99,100,5000;", 10.0F, true, 1.0F, 0, 0.0F, 1e6F, 5400, 0},
        {"two readings", "10,5000;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 5010, 0},
        {"three readings", "100,102,5000;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 303, 0},
        {"readings of two reports", "100,100;100,100;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 400, 0},
        {"dwell 10 s", "800;", 10.0F, false, 10.0F, 0, 0.0F, 1e6F, 100, 0},
        {"dwell 10 s total", "800;", 10.0F, false, 10.0F, 1, 0.0F, 1e6F, 1000, 0},
        {"dwell 10 s kinetic", "800;", 10.0F, true, 10.0F, 0, 0.0F, 1e6F, 80, 0},
        {"half a second", "100;", 10.0F, false, 0.5F, 0, 0.0F, 1e6F, 200, 0},
        {"f exactly 0.9", "1;", 10.0F, false, 1.0F, 0, 0.9F, 1e6F, 10, 0},
        {"f above 0.9", "2;", 10.0F, false, 1.0F, 0, 0.9F, 1e6F, 100000000, Yellow},
        {"dead time", "1000;", 10.0F, false, 1.0F, 0, 1e-4F, 1e6F, 1111, 0},
        {"over the limit", "100;", 10.0F, false, 1.0F, 0, 0.0F, 50.0F, 100, Yellow},
        {"Over", "100,Over,100;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 100000000, Yellow},
        {"beyond 32 bits", "3000000000;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 100000000, Yellow},
        {"no reading", ";", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 0, Red},
        {"only commas", ",,,;", 10.0F, false, 1.0F, 0, 0.0F, 1e6F, 0, Red},
        {"halves to even", "5;", 10.0F, false, 2.0F, 0, 0.0F, 1e6F, 2, 0},
        // Above 2^24 single precision cannot hold every whole number: the
        // rate, the reading and the limit are compared and multiplied whole.
        {"odd rate above 2^24", "24995461;", 10.0F, false, 1.0F, 0, 2e-8F, 1e9F, 49981848, 0},
        {"even rate above 2^24", "24995460;", 10.0F, false, 1.0F, 0, 2e-8F, 1e9F, 49981840, 0},
        {"spike just above a threshold of 2^24", "0,0,0,16777217;", 16777216.0F, false, 1.0F, 0,
         0.0F, 1e9F, 0, 0},
        {"rate just above a limit of 2^24", "16777217;", 10.0F, false, 1.0F, 0, 0.0F, 16777216.0F,
         16777217, Yellow},
    };
    // Counts takes these four from the window and not as arguments, so every case sets all of them
    // and none carries over from the row before. In the 10 s rows 800 counts come out as 800 / 8 =
    // 100, or 1000 as a total, while kinetic mode divides by the full 10 and gives 80.
    for (const auto& c : cases) {
        window->RunSpikeRatio = c.spikeRatio;
        window->KineticMode = c.kinetic;
        window->RunPulsePairResolution = c.pulsePair;
        window->RunCountRateLimit = c.limit;
        const frmLumiTerm::WellValue v =
            window->Counts(QString::fromLatin1(c.readings), c.dwell, c.total, 2, 7, 1);
        EXPECT_EQ(v.Value.typeId(), QMetaType::Int) << c.what;
        EXPECT_EQ(v.Value.toInt(), c.value) << c.what;
        EXPECT_EQ(v.Color, c.color) << c.what;
    }
}

// The second call has a middle reading of 0 and keeps its 7, so it must add nothing. Comparing the
// whole file shows that, along with the tabs and the CR LF line end.
TEST_F(WellValues, ARejectedReadingGoesIntoTheRejectedDataFile) {
    window->Counts(QStringLiteral("100,101,99,100,5000;"), 1.0F, 0, 2, 7, 1);
    window->Counts(QStringLiteral("0,0,0,0,7;"), 1.0F, 0, 1, 12, 3);
    EXPECT_EQ(rejected(),
              basic::GeneralDate(window->RunStartTime) + QStringLiteral("\tB7\t1\t100\t5000\r\n"));
}

// Counts does not let a runtime error out: it shows the box and returns an empty value with colour
// 0, which differs from the 0 in red of a missing reading. The checkpoint in the title tells how
// far it got: 35 while readings are taken in and summed, 60 at the division by the dwell. The sum
// fails because 2000000000 twice is 4000000000, beyond the 32-bit limit of 2147483647.
TEST_F(WellValues, ErrorsEndTheValueEmptyAfterTheirBox) {
    QStringList readings81;
    for (int i = 0; i < 81; ++i)
        readings81 << QStringLiteral("100");
    const struct {
        const char* what;
        QString readings;
        float dwell;
        QString prompt;
        QString title;
    } cases[] = {
        {"81 readings", readings81.join(u',') + u';', 1.0F,
         QStringLiteral("Error # 9; Subscript out of range"),
         QStringLiteral("In frmLumiTerm, error in: Counts; last OK checkpoint: 35")},
        {"sum beyond 32 bits", QStringLiteral("2000000000,2000000000;"), 1.0F,
         QStringLiteral("Error # 6; Overflow"),
         QStringLiteral("In frmLumiTerm, error in: Counts; last OK checkpoint: 35")},
        {"zero dwell", QStringLiteral("100;"), 0.0F, QStringLiteral("Error # 11; Division by zero"),
         QStringLiteral("In frmLumiTerm, error in: Counts; last OK checkpoint: 60")},
    };
    for (const auto& c : cases) {
        // A new script for each case starts with no recorded boxes, so the count below belongs to
        // this call alone.
        ScriptedDialogs dialogs;
        dialogs.answer(ui::vbOK, c.title);
        const frmLumiTerm::WellValue v = window->Counts(c.readings, c.dwell, 0, 1, 1, 1);
        EXPECT_FALSE(v.Value.isValid()) << c.what;
        EXPECT_EQ(v.Color, 0) << c.what;
        // This must stop the test on failure, because the next lines index the first box.
        ASSERT_EQ(dialogs.boxes().size(), 1U) << c.what;
        EXPECT_EQ(dialogs.boxes()[0].prompt, c.prompt) << c.what;
        EXPECT_EQ(dialogs.boxes()[0].title, c.title) << c.what;
    }
}

// Choices 5 and 6 try one sensor first and fall back on the other: 5 leaves the current when it is
// Over, 6 leaves the counts when there is no reading. Counts that are Over stay chosen under 6,
// and a rate above the limit is left uncoloured there, as the row with limit 100 shows. Choice 3
// fills both slots, the second with its own dwell: 300 / 0.5 = 600.
TEST_F(WellValues, ChoiceBySensorFillsTheSlots) {
    // Current 110 - 10 dark, x 2 = 200; counts 150 + 150 in 1 s = 300.
    const auto reports = [this](const char* current, const char* counts) {
        // All phases are emptied first, so a result can come from no other report than the two set
        // below.
        for (auto& phase : window->WellReports)
            for (auto& entry : phase)
                entry = {};
        // The first index is the phase, the second the sensor: 1 for current, 2 for counts. The
        // second string becomes the slot's text, cut to its first field, so "004;005;" shows as
        // 004.
        window->WellReports[2][1] = {QString::fromLatin1(current), QStringLiteral("003;")};
        window->WellReports[2][2] = {QString::fromLatin1(counts), QStringLiteral("004;005;")};
    };
    const struct {
        const char* what;
        std::int16_t choice;
        const char* current;
        const char* counts;
        float limit;
        QVariant slot1;
        std::int32_t color1;
        const char* text1;
        QVariant slot2;
        int checkpoint;
    } cases[] = {
        {"current only", 1, "110;", "150,150;", 1e6F, 200.0, 0, "003", QVariant(), 21},
        {"counts only", 2, "110;", "150,150;", 1e6F, 300, 0, "004", QVariant(), 22},
        {"both", 3, "110;", "150,150;", 1e6F, 200.0, 0, "003", 600, 24},
        {"no sensor: counts", 4, "110;", "150,150;", 1e6F, 300, 0, "004", QVariant(), 22},
        {"first current, kept", 5, "110;", "150,150;", 1e6F, 200.0, 0, "003", QVariant(), 28},
        {"first current, counts", 5, "Over;", "150,150;", 1e6F, 300, 0, "004", QVariant(), 31},
        {"first counts, kept", 6, "110;", "150,150;", 1e6F, 300, 0, "004", QVariant(), 35},
        {"first counts, limit", 6, "110;", "150,150;", 100.0F, 300, 0, "004", QVariant(), 35},
        {"first counts, Over stays", 6, "110;", "Over;", 1e6F, 100000000, Yellow, "004", QVariant(),
         35},
        {"first counts, current", 6, "110;", ";", 1e6F, 200.0, 0, "003", QVariant(), 38},
        {"kinetic choice outside kinetics", 7, "110;", "150,150;", 1e6F, 300, 0, "004", QVariant(),
         22},
    };
    for (const auto& c : cases) {
        window->RunCountRateLimit = c.limit;
        reports(c.current, c.counts);
        // Slots are cleared for each case, since a choice that fills one slot leaves the other
        // untouched and an old value there would look like a result.
        window->MeasurementSlots[1] = {};
        window->MeasurementSlots[2] = {};
        int checkpoint = -1;
        // Dwell2 of 0.5 s for the second measurement of choice 3.
        window->FillSlotsBySensorChoice(2, c.choice, 1, 1, 1.0F, 0, 0.5F, 0, checkpoint);
        const frmLumiTerm::MeasurementSlot& s1 = window->MeasurementSlots[1];
        // QVariant compares numbers across types, so 300 would equal 300.0. The type tells whether
        // counts or a current filled the slot.
        EXPECT_EQ(s1.Value.typeId(), c.slot1.typeId()) << c.what;
        EXPECT_EQ(s1.Value, c.slot1) << c.what;
        EXPECT_EQ(s1.Color, c.color1) << c.what;
        EXPECT_EQ(s1.Text.toString(), QString::fromLatin1(c.text1)) << c.what;
        EXPECT_EQ(window->MeasurementSlots[2].Value, c.slot2) << c.what;
        // The value computed last: the second measurement's for choice 3.
        EXPECT_EQ(window->LastWellValue.Value, c.choice == 3 ? c.slot2 : c.slot1) << c.what;
        // The checkpoint shows which path was taken. Choices 2, 4 and 7 all end at 22, so they
        // share the plain counts path.
        EXPECT_EQ(checkpoint, c.checkpoint) << c.what;
    }
}

// Blanks may lead but not follow, the exponent may be E or D but needs digits, and a point needs a
// digit on one side. Forms that other parsers accept, such as nan, inf, 0x1F and &H1F, are refused
// here.
TEST(ReadsAsNumber, OnlyANumberAsAWhole) {
    const struct {
        const char* reading;
        bool number;
    } cases[] = {
        {"12", true},   {"  12", true}, {"-1.5", true}, {"+3", true},   {"1e5", true},
        {"1.5E-3", true}, {"2D3", true}, {".5", true},  {"5.", true},   {"0", true},
        {"12a", false}, {"x", false},   {"--", false},  {"1e", false},  {"+", false},
        {"0x1F", false}, {"nan", false}, {"inf", false}, {"", false},   {"12 ", false},
        {"1 2", false}, {"&H1F", false}, {".", false},  {"1e+", false}, {"Over", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frmLumiTerm::ReadsAsNumber(QString::fromLatin1(c.reading)), c.number)
            << '"' << c.reading << '"';
}

// A doubtful reading does not change the computed value. It turns the value yellow and leaves a
// line in the log, and both happen for the value the slot keeps, not for one computed or read
// beside it.
TEST_F(WellValues, ReadingsThatAreNotNumbersMarkTheValueWrittenDoubtful) {
    modLog::LogPath = folder.filePath(QStringLiteral("Log.txt"));
    // Every reading is counted by its leading number, as ever: 12 + 1 in 1 s.
    window->RunSpikeRatio = 0.0F;
    // 12a counts as 12, 1e as 1 and the other six as 0, giving 13 for a dwell of 1 s, and 13 / 0.5
    // = 26 as the second measurement of choice 3.
    const QString junk = QStringLiteral("12a,x,--,1e,+,0x1F,nan,inf;");
    const struct {
        const char* what;
        std::int16_t choice;
        QString current;
        QString counts;
        QVariant slot1;
        std::int32_t color1;
        QVariant slot2;
        std::int32_t color2;
    } cases[] = {
        {"counts only", 2, QStringLiteral("110;"), junk, 13, Yellow, QVariant(), 0},
        // The limit does not colour a counts value chosen first; its
        // readings do.
        {"first counts, kept", 6, QStringLiteral("110;"), junk, 13, Yellow, QVariant(), 0},
        // The mark follows the value the slot keeps.
        {"first counts, current not a number", 6, QStringLiteral("1x0;"),
         QStringLiteral("150,150;"), 300, 0, QVariant(), 0},
        {"first current, kept", 5, QStringLiteral("110x;"), QStringLiteral("150,150;"), 200.0,
         Yellow, QVariant(), 0},
        {"both, counts not numbers", 3, QStringLiteral("110;"), junk, 200.0, 0, 26, Yellow},
    };
    for (const auto& c : cases) {
        for (auto& phase : window->WellReports)
            for (auto& entry : phase)
                entry = {};
        window->WellReports[1][1] = {c.current, QStringLiteral("003;")};
        window->WellReports[1][2] = {c.counts, QStringLiteral("004;")};
        window->MeasurementSlots[1] = {};
        window->MeasurementSlots[2] = {};
        // The log line names the well from this field, so it has to be set before the slots are
        // filled.
        window->LastWell = QStringLiteral("B07");
        int checkpoint = -1;
        window->FillSlotsBySensorChoice(1, c.choice, 2, 7, 1.0F, 0, 0.5F, 0, checkpoint);
        EXPECT_EQ(window->MeasurementSlots[1].Value, c.slot1) << c.what;
        EXPECT_EQ(window->MeasurementSlots[1].Color, c.color1) << c.what;
        EXPECT_EQ(window->MeasurementSlots[2].Value, c.slot2) << c.what;
        EXPECT_EQ(window->MeasurementSlots[2].Color, c.color2) << c.what;
    }
    QFile log(modLog::LogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QStringLiteral("in frmLumiTerm:WriteLastWellToExcel, well B07 of "
                                               "run #")))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral(", phase 1: readings that are not numbers, value "
                                               "written as doubtful: ") +
                                junk))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("doubtful: 110x;"))) << logged.toStdString();
    // With choice 6 the counts were kept, so the odd current reading 1x0 must leave no trace in
    // the log.
    EXPECT_FALSE(logged.contains(QStringLiteral("doubtful: 1x0;"))) << logged.toStdString();
    // The log path is shared by the whole program. Left set, it would send later tests to a folder
    // that is deleted with this fixture.
    modLog::LogPath.clear();
}

// Choice 8 matches no computation. The checkpoint moving from -1 to 10 proves that the function
// ran and still left the slot's value alone.
TEST_F(WellValues, AChoiceWithoutComputationLeavesTheSlots) {
    window->MeasurementSlots[1] = {QVariant(7), Yellow, QStringLiteral("001")};
    int checkpoint = -1;
    window->FillSlotsBySensorChoice(1, 8, 1, 1, 1.0F, 0, 1.0F, 0, checkpoint);
    EXPECT_EQ(window->MeasurementSlots[1].Value, QVariant(7));
    EXPECT_EQ(checkpoint, 10);
}

// A box during a run would hold up the measurement, so errors go to the log at once and are
// counted. ShowHeldWellErrors then shows the first one in full, mentions the number of others, and
// sets the count back to zero.
TEST_F(WellValues, DuringARunErrorsAreHeldForOneBoxAfterIt) {
    modQlon::RunInProgress = true;
    modLog::LogPath = folder.filePath(QStringLiteral("Log.txt"));
    QStringList readings81;
    for (int i = 0; i < 81; ++i)
        readings81 << QStringLiteral("1");
    {
        // The inner block ends this script before the next one takes over. It has no answers
        // prepared, because no box may appear while the run is on.
        ScriptedDialogs dialogs;
        window->Counts(readings81.join(u',') + u';', 1.0F, 0, 1, 1, 1);
        window->Counts(QStringLiteral("100;"), 0.0F, 0, 1, 1, 1);
        EXPECT_TRUE(dialogs.boxes().empty());
    }
    EXPECT_EQ(window->HeldWellErrorCount, 2);
    ScriptedDialogs dialogs;
    dialogs.answer(ui::vbOK);
    window->ShowHeldWellErrors();
    ASSERT_EQ(dialogs.boxes().size(), 1U);
    EXPECT_EQ(dialogs.boxes()[0].title,
              QStringLiteral("In frmLumiTerm, error in: Counts; last OK checkpoint: 35"));
    EXPECT_TRUE(dialogs.boxes()[0].prompt.startsWith(QStringLiteral("Error # 9; Subscript")));
    EXPECT_TRUE(dialogs.boxes()[0].prompt.contains(QStringLiteral("1 more")));
    EXPECT_EQ(window->HeldWellErrorCount, 0);
    QFile log(modLog::LogPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    // The box tells the first error in full, but the log must hold both, since it is the one place
    // where the second can be read.
    EXPECT_TRUE(logged.contains(QStringLiteral(
        "in frmLumiTerm:Counts, last OK checkpoint: 35, Error # 9; Subscript out of range")));
    EXPECT_TRUE(logged.contains(QStringLiteral("Error # 11; Division by zero")));
    modLog::LogPath.clear();
}

} // namespace
