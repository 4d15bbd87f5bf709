// The library itself, loaded as the program loads it.
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace {

const QString libraryPath = QStringLiteral(CORVIDA_PROGRAM_DIR "/libTessarel.so");

struct Library {
    QLibrary lib{libraryPath};
    std::uint32_t (*fToUl)(float) = nullptr;
    float (*ulToF)(std::uint32_t) = nullptr;

    Library() {
        if (!lib.load())
            throw std::runtime_error(lib.errorString().toStdString());
        // The leading underscore is part of each exported name. The casts state signatures that
        // the loader cannot check: a float one way, a 32-bit unsigned word the other.
        fToUl = reinterpret_cast<std::uint32_t (*)(float)>(lib.resolve("_ConvertFToUl"));
        ulToF = reinterpret_cast<float (*)(std::uint32_t)>(lib.resolve("_ConvertUlToF"));
    }
    // Unloaded after each case: the binding's cases in the same process must
    // not find it already loaded.
    ~Library() { lib.unload(); }
};

class Tessarel : public ::testing::Test {
protected:
    // The test framework builds a new fixture object for each case, so the library is loaded
    // before the body runs and unloaded after it.
    Library library;
};

TEST_F(Tessarel, ExportsExactlyTheTwoFunctions) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", libraryPath});
    ASSERT_TRUE(nm.waitForFinished(10000));
    QStringList symbols;
    // A line of nm reads address, type, name: "0000000000001119 T _ConvertFToUl" yields
    // "_ConvertFToUl" from field 2 onwards.
    for (const QString& line :
         QString::fromLocal8Bit(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        symbols << line.section(' ', 2);
    symbols.sort();
    EXPECT_EQ(symbols, (QStringList{"_ConvertFToUl", "_ConvertUlToF"}));
}

struct KnownPattern {
    float value;
    std::uint32_t word;
};

TEST_F(Tessarel, KnownPatternsBothWays) {
    const KnownPattern cases[] = {
        {0.0f, 0x00000000u},
        {-0.0f, 0x80000000u},
        {1.0f, 0x3F800000u},
        {-1.0f, 0xBF800000u},
        {10.0f, 0x41200000u},
        {std::numeric_limits<float>::denorm_min(), 0x00000001u},
        {std::numeric_limits<float>::infinity(), 0x7F800000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(library.fToUl(c.value), c.word);
        const float back = library.ulToF(c.word);
        // Compared as words because 0.0f == -0.0f holds for floats, which would hide a lost sign
        // bit.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back), c.word);
    }
}

TEST_F(Tessarel, AllOnesIsNaN) {
    EXPECT_TRUE(std::isnan(library.ulToF(0xFFFFFFFFu)));
}

TEST_F(Tessarel, EveryNonNaNPatternRoundTrips) {
    // A wide sample across the whole pattern space, denormals and both signs.
    std::mt19937 random(20261217);
    // The default range runs from 0 to the type's maximum, so any 32-bit pattern can be drawn; the
    // fixed seed repeats the same words in each run.
    std::uniform_int_distribution<std::uint32_t> any;
    for (int i = 0; i < 200000; ++i) {
        std::uint32_t word = any(random);
        // The mask clears the eight exponent bits and keeps sign and mantissa: 0xBF800001 becomes
        // 0x80000001. Unmasked draws have a zero exponent only about once in 256.
        if (i % 4 == 0)
            word &= 0x807FFFFFu; // denormal or zero, either sign
        // Passing a NaN as a float may change its bits, for instance from signalling to quiet, so
        // word equality is not required of it.
        if (std::isnan(std::bit_cast<float>(word)))
            continue;
        const float value = library.ulToF(word);
        ASSERT_EQ(library.fToUl(value), word);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(library.ulToF(library.fToUl(value))), word);
    }
}

} // namespace
