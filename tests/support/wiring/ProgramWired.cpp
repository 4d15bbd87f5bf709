// The program's call points as start-up fills them, before the first test of
// a binary that links the program; tests put their own in place as before.
#include "app/ProgramWiring.h"

#include <gtest/gtest.h>

namespace {

class ProgramWired : public testing::Environment {
public:
    void SetUp() override { ProgramWiring::Install(); }
};

[[maybe_unused]] testing::Environment* const programWired =
    testing::AddGlobalTestEnvironment(new ProgramWired);

} // namespace
