/*
 * Tables of inputs and expected results pin down conversions that follow Visual Basic's rules
 * where these differ from those of C++ and Qt. Numbers go to text through Str, Hex and Format and
 * come back through Val, while CInt and CLng narrow them to integers and report a value out of
 * range with OverflowError. Dates are formatted and turned into seconds and back, and stored paths
 * are brought to one separator. The functions are independent of each other, so the tests can run
 * in any order.
 */
#include "runtime/Basic.h"
#include "runtime/ProgramFolder.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace basic;

// The first place is kept for the sign, a blank for zero and positive numbers, and no zero stands
// before the point. Fifteen significant digits are shown, which turns 0.1 + 0.2 into .3.
// 123456789012345 just fits, while 1e15 needs a sixteenth place and switches to an exponent.
TEST(Str, SignPlaceAndShortestForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, " 0"},        {1.0, " 1"},          {-1.0, "-1"},           {1.5, " 1.5"},
        {0.5, " .5"},       {-0.5, "-.5"},        {0.0001, " .0001"},     {0.00001, " 1E-05"},
        {1e20, " 1E+20"},   {-1.25e-7, "-1.25E-07"}, {123456789012345.0, " 123456789012345"},
        {1e15, " 1E+15"},   {0.1 + 0.2, " .3"},   {2.0 / 3.0, " .666666666666667"}, {12.0, " 12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str(c.value).toStdString(), c.text) << c.value;
}

// The argument's type decides the digits: 12345678 as a single has eight, one too many, and
// becomes 1.234568E+07, while integers are written in full.
TEST(Str, SinglesShowSevenDigitsIntegersExactly) {
    EXPECT_EQ(Str(2.0f / 3.0f).toStdString(), " .6666667");
    EXPECT_EQ(Str(12345678.0f).toStdString(), " 1.234568E+07");
    EXPECT_EQ(Str(std::int64_t{2147483647}).toStdString(), " 2147483647");
    EXPECT_EQ(Str(-32768).toStdString(), "-32768");
    EXPECT_EQ(Str(0).toStdString(), " 0");
}

// Blanks, tabs and line ends are skipped even between digits, so "1 2 3" is 123, and parsing stops
// at the first character that does not fit. Hex of up to four digits is read as a signed 16-bit
// number: &HFFFF is -1, but &H10000 is 65536.
TEST(Val, LeadingNumberParse) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},           {"abc", 0},      {"12abc", 12},        {"  42", 42},       {"1 2 3", 123},
        {"-3.5", -3.5},    {"+7", 7},       {".5", 0.5},          {"1.5E3", 1500},   {"2D2", 200},
        {"1E", 1},         {"3.1.4", 3.1},  {"\t-\n4", -4},       {"&H10", 16},      {"&HFFFF", -1},
        {"&H7FFF", 32767}, {"&H10000", 65536}, {"&HFFFFFFFF", -1}, {"&h1a", 26},      {"&O17", 15},
        {"&HG", 0},        {"- 5", -5},     {"1,5", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Val(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(Val, IgnoresTheLocale) {
    // A default-constructed QLocale copies the current default, which is put back at the end
    // because it applies to the whole process. German writes a decimal comma, so a locale-aware
    // parser would fail here.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_DOUBLE_EQ(Val("2.5"), 2.5);
    EXPECT_EQ(Format(2.5, "0.00").toStdString(), "2.50");
    QLocale::setDefault(saved);
}

TEST(Val, HexBeyondThirtyTwoBitsOverflows) { EXPECT_THROW(Val("&H100000000"), OverflowError); }

TEST(IntegerConversion, HalvesRoundToEven) {
    const struct {
        double value;
        int expected;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3},
                 {32767.4, 32767}, {-32768.4, -32768}};
    for (const auto& c : cases) {
        EXPECT_EQ(CInt(c.value), c.expected) << c.value;
        EXPECT_EQ(CLng(c.value), c.expected) << c.value;
    }
}

// The range is checked after rounding: 32767.4 above still fits, but 32767.5 rounds to 32768 and
// overflows. NaN counts as out of range too.
TEST(IntegerConversion, OutOfRangeIsOverflow) {
    EXPECT_THROW(CInt(32767.5), OverflowError);
    EXPECT_THROW(CInt(-32768.6), OverflowError);
    EXPECT_THROW(CLng(2147483647.5), OverflowError);
    EXPECT_THROW(CLng(std::numeric_limits<double>::quiet_NaN()), OverflowError);
    EXPECT_EQ(CLng(-2147483648.0), std::numeric_limits<std::int32_t>::min());
}

// Negatives are shown in 32 bits by Hex and in 16 by Hex16, so -1 gives eight or four Fs. A value
// that needs a 33rd bit throws.
TEST(Hex, UpperCaseWithTwosComplementForNegatives) {
    EXPECT_EQ(Hex(255).toStdString(), "FF");
    EXPECT_EQ(Hex(0).toStdString(), "0");
    EXPECT_EQ(Hex(-1).toStdString(), "FFFFFFFF");
    EXPECT_EQ(Hex(std::int64_t{0x3F800000}).toStdString(), "3F800000");
    EXPECT_EQ(Hex(std::numeric_limits<std::int32_t>::min()).toStdString(), "80000000");
    EXPECT_EQ(Hex16(-1).toStdString(), "FFFF");
    EXPECT_EQ(Hex16(-32768).toStdString(), "8000");
    EXPECT_THROW(Hex(std::int64_t{0x100000000}), OverflowError);
}

// Halves round away from zero here, unlike in CInt: 2.5 gives 3. Rounding works on the decimal
// form, so 1.005 gives 1.01 although its binary value lies slightly below. A negative number that
// rounds to zero keeps its sign.
TEST(Format, NumericPatterns) {
    const struct {
        double value;
        const char* pattern;
        const char* text;
    } cases[] = {
        {3.14159, "0.000", "3.142"}, {2.5, "0", "3"},          {-2.5, "0", "-3"},       {0.125, "0.00", "0.13"},
        {0.285, "0.00", "0.29"},     {1.005, "0.00", "1.01"},  {7, "000", "007"},       {1234, "000", "1234"},
        {0.5, ".0000", ".5000"},     {0, ".0000", ".0000"},    {1.5, ".0000", "1.5000"}, {3.7, "0.", "4."},
        {9.96, "0.0", "10.0"},       {-0.001, "0.00", "-0.00"}, {0.05, "0.0", "0.1"},    {123.456, "0.0", "123.5"},
        {1e-7, "0.000", "0.000"},    {99.999, "0.00", "100.00"}, {1234567.891, "#,##0.00", "1,234,567.89"},
        {0.256, "0.0%", "25.6%"},    {12.5, "#.##", "12.5"},   {-1e6, "0.000", "-1000000.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.value, c.pattern).toStdString(), c.text) << c.value << " " << c.pattern;
}

// Unlike Str, this form has a zero before the point and no blank for the sign.
TEST(Format, GeneralNumber) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.5, "0.5"}, {-0.5, "-0.5"}, {12, "12"}, {1e20, "1E+20"}, {0, "0"}, {1.25e-7, "1.25E-07"},
                 {123.456, "123.456"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.value).toStdString(), c.text) << c.value;
        EXPECT_EQ(Format(c.value, "General Number").toStdString(), c.text) << c.value;
    }
    // Widened to a double, 0.1f would show its error as 0.100000001490116, so singles need their
    // own function.
    EXPECT_EQ(FormatSingle(0.1f).toStdString(), "0.1");
}

// A time of exactly midnight is left out. In a pattern mm means the month unless it follows the
// hour, where it means minutes; nn is minutes in either place. AM/PM switches to the twelve-hour
// clock.
TEST(Format, Dates) {
    const QDateTime afternoon(QDate(2026, 12, 7), QTime(15, 5, 9));
    const QDateTime morning(QDate(2026, 1, 17), QTime(0, 25, 3));
    const QDateTime midnight(QDate(2026, 1, 17), QTime(0, 0, 0));
    EXPECT_EQ(GeneralDate(afternoon).toStdString(), "12/7/2026 3:05:09 PM");
    EXPECT_EQ(GeneralDate(morning).toStdString(), "1/17/2026 12:25:03 AM");
    EXPECT_EQ(GeneralDate(midnight).toStdString(), "1/17/2026");
    EXPECT_EQ(Format(afternoon).toStdString(), "12/7/2026 3:05:09 PM");
    EXPECT_EQ(Format(afternoon, "mm/dd/yyyy").toStdString(), "12/07/2026");
    EXPECT_EQ(Format(afternoon, "yyyy-mm-dd hh:nn:ss").toStdString(), "2026-12-07 15:05:09");
    EXPECT_EQ(Format(afternoon, "hh:mm:ss").toStdString(), "15:05:09");
    EXPECT_EQ(Format(afternoon, "h:mm AM/PM").toStdString(), "3:05 PM");
}

// One day and one second is 86400 + 1, whatever the time zone of the machine. The July date checks
// that summer time adds no shift on the way back.
TEST(LocalUnixSeconds, CountsLocalTimeAsThoughUtc) {
    const QDateTime local(QDate(1970, 1, 2), QTime(0, 0, 1));
    EXPECT_EQ(LocalUnixSeconds(local), 86401);
    EXPECT_EQ(FromLocalUnixSeconds(86401), local);
    const QDateTime later(QDate(2026, 7, 1), QTime(12, 30, 0));
    EXPECT_EQ(FromLocalUnixSeconds(LocalUnixSeconds(later)), later);
}

} // namespace

namespace {

// Just the separators change. Leading dots are kept and not resolved, so a relative path still
// depends on the folder it is later joined to.
TEST(PortablePath, EitherSeparatorGivesTheSamePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data/Protocols/Plate.xls", "/data/Protocols/Plate.xls"},
        {"\\data\\Protocols\\Plate.xls", "/data/Protocols/Plate.xls"},
        {"/data\\Protocols/Plate.xls", "/data/Protocols/Plate.xls"},
        {"..\\Sub\\Plate.xls", "../Sub/Plate.xls"}, // stays relative
        {".\\Plate.xls", "./Plate.xls"},
        {"", ""},
    };
    for (const auto& [stored, portable] : cases)
        EXPECT_EQ(basic::PortablePath(QString::fromLatin1(stored)), QString::fromLatin1(portable))
            << stored;
}

} // namespace
