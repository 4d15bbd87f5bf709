// The program's binding of the library: found in the program folder at the
// first call, or failing that call (and only that) when it is missing.
// Each case runs in a process of its own, so each binds afresh.
#include "core/FloatWord.h"
#include "runtime/ProgramFolder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(FloatWordBinding, BindsFromTheProgramFolderAtFirstCall) {
    basic::SetAppPath(QStringLiteral(CORVIDA_PROGRAM_DIR));
    EXPECT_EQ(FloatWord::ConvertFToUl(1.0f), 0x3F800000);
    EXPECT_EQ(FloatWord::ConvertFToUl(-1.0f), static_cast<std::int32_t>(0xBF800000u));
    EXPECT_EQ(FloatWord::ConvertUlToF(0x41200000), 10.0f);
    EXPECT_EQ(FloatWord::ConvertUlToF(FloatWord::ConvertFToUl(-2.5f)), -2.5f);
}

TEST(FloatWordBinding, MissingLibraryFailsEachCallNotTheStart) {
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

} // namespace
