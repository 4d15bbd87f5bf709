#include "FinalTestFixture.h"

namespace {

using namespace finaltest;

} // namespace
