#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

// The program's side of the float word library Tessarel. Each function binds
// its export by the library's file name at its first call (the program folder
// first, then the system's usual search) and stays bound. A missing library
// or export makes that call, and every later one, throw FloatWordError; the
// calling operation reports it through its own failure handling.
namespace FloatWord {

class FloatWordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name the program binds; "libTessarel.so" beside the executable.
inline constexpr const char* LibraryName = "Tessarel";

// The 32 bits of a single-precision float as a word (signed on the program's
// side: only the bit pattern matters).
std::int32_t ConvertFToUl(float value);
// The float whose bits are the word.
float ConvertUlToF(std::int32_t word);

// Forgets the binding, so that the next call binds afresh from the program
// folder as it is then (tests; the program binds once per run).
void Unbind();

} // namespace FloatWord
