/*
 * Returns the version numbers that macros fix at compile time.
 */
#include "core/ProgramVersion.h"

ProgramVersion CurrentProgramVersion() {
    return ProgramVersion{CORVIDA_VERSION_MAJOR, CORVIDA_VERSION_MINOR, CORVIDA_VERSION_REVISION};
}
