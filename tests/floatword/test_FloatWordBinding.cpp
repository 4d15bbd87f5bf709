// The program's binding of the library: found in the program folder at the
// first call, or failing that call (and only that) when it is missing. All
// cases share one process: each begins and ends unbound.
#include "core/FloatWord.h"
#include "runtime/ProgramFolder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class FloatWordBinding : public ::testing::Test {
protected:
    void SetUp() override { FloatWord::Unbind(); }
    void TearDown() override {
        FloatWord::Unbind();
        basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    }

    static void ExpectBound() {
        EXPECT_EQ(FloatWord::ConvertFToUl(1.0f), 0x3F800000);
        EXPECT_EQ(FloatWord::ConvertFToUl(-1.0f), static_cast<std::int32_t>(0xBF800000u));
        EXPECT_EQ(FloatWord::ConvertUlToF(0x41200000), 10.0f);
        EXPECT_EQ(FloatWord::ConvertUlToF(FloatWord::ConvertFToUl(-2.5f)), -2.5f);
    }
};

TEST_F(FloatWordBinding, BindsFromTheProgramFolderAtFirstCall) {
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    ExpectBound();
}

TEST_F(FloatWordBinding, MissingLibraryFailsEachCallNotTheStart) {
    // Bound once in this process, as by an earlier case or operation.
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    ExpectBound();
    FloatWord::Unbind();

    QTemporaryDir emptyProgramFolder;
    basic::SetAppPath(emptyProgramFolder.path());
    EXPECT_THROW(FloatWord::ConvertFToUl(1.0f), FloatWord::FloatWordError);
    EXPECT_THROW(FloatWord::ConvertUlToF(0), FloatWord::FloatWordError);
    try {
        FloatWord::ConvertFToUl(1.0f);
        FAIL() << "a later call must fail the same way";
    } catch (const FloatWord::FloatWordError& error) {
        EXPECT_NE(std::string(error.what()).find("Tessarel"), std::string::npos);
    }
}

TEST_F(FloatWordBinding, ALibraryThatAppearsLaterIsBoundThen) {
    QTemporaryDir emptyProgramFolder;
    basic::SetAppPath(emptyProgramFolder.path());
    EXPECT_THROW(FloatWord::ConvertFToUl(1.0f), FloatWord::FloatWordError);
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    ExpectBound();
}

} // namespace
