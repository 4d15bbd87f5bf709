#pragma once

// The program's persistent settings, kept in the registry under the program's
// key "Software\" + company + "\" + product (modXlate::RegistryKeyPath):
//
//   "COM port"                 HKEY_LOCAL_MACHINE  REG_DWORD  the instrument's serial port
//   "Old Workbook"             HKEY_CURRENT_USER   REG_SZ     the protocol workbook used last
//   "Final Test Results Path"  HKEY_CURRENT_USER   REG_SZ     the folder for final-test results
//   "Report PDF File"          HKEY_LOCAL_MACHINE  REG_SZ     printed reports go into this PDF file
//
// Failures are shown in boxes; the callers decide what a failure means.
// Callers ask KeyExists (and ValueExists) first, create a missing key with
// CreateKey, store a default with SetValueUnderKey where they need one, and
// then read with QueryValueUnderKey.

#include "core/RegistryStore.h"

#include <QString>
#include <QVariant>
#include <cstdint>

namespace modRegistry {

// Root keys; messages show them as -2147483646 and -2147483647.
inline constexpr std::int32_t HKEY_LOCAL_MACHINE = registry::HKEY_LOCAL_MACHINE;
inline constexpr std::int32_t HKEY_CURRENT_USER = registry::HKEY_CURRENT_USER;

// The code of a value whose type cannot be written or read.
inline constexpr std::int32_t UnsupportedType = -1;

// Writes a value under an open key, stored by its type:
//   empty (an invalid QVariant) or null      REG_DWORD 0
//   short, unsigned char (byte), int         REG_DWORD, the number
//   float, double                            REG_DWORD: the nearest whole number
//                                            (halves to even); a number that is
//                                            not whole becomes the next whole
//                                            number above it (2.3 and 2.5 -> 3,
//                                            -2.3 -> -2)
//   QString                                  REG_SZ, the text and one NUL
// Any other type writes nothing, shows a box and gives UnsupportedType. A
// number outside the 32-bit range throws basic::OverflowError.
// Result: 0 written, UnsupportedType, or the registry's error code.
std::int32_t SetValueEx(const registry::RegistryKey& key, const QString& valueName,
                        const QVariant& value);

// Reads a value under an open key: REG_SZ gives the text (QString), REG_DWORD
// the 32-bit number (int). Result: 0 read; UnsupportedType for any other
// registry type; else the registry's code (2: no such value). The value is
// left as it was unless the result is 0.
std::int32_t QueryValueEx(const registry::RegistryKey& key, const QString& valueName,
                          QVariant& value);

// Creates the key, or opens it when it exists.
bool CreateKey(std::int32_t root, const QString& keyPath);
// True when the key opens for reading; never shows a box.
bool KeyExists(std::int32_t root, const QString& keyPath);
bool SetValueUnderKey(std::int32_t root, const QString& keyPath, const QString& valueName,
                      const QVariant& value);
// True when the value can be read; never shows a box.
bool ValueExists(std::int32_t root, const QString& keyPath, const QString& valueName);
// True when the key exists and holds no value of that name at all (a value
// that is there but cannot be read is not missing). Shows nothing.
bool ValueMissing(std::int32_t root, const QString& keyPath, const QString& valueName);
bool QueryValueUnderKey(std::int32_t root, const QString& keyPath, const QString& valueName,
                        QVariant& value);

} // namespace modRegistry
