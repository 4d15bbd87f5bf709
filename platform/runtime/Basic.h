#pragma once

// The run-time rules of the Basic dialect the program's logic was written
// against, made explicit: number to text with a sign place, leading-number
// parsing, integer conversion that rounds halves to even, Hex, Format
// patterns. Everything is locale-independent: "." is always the decimal
// point.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace basic {

// Basic's run-time error 6, raised when a value does not fit its integer type.
class OverflowError : public std::overflow_error {
public:
    OverflowError() : std::overflow_error("Overflow") {}
    static constexpr int Number = 6;
};

// Str: the number's text with a sign place, one blank before a number that
// is not negative. Doubles show up to 15 significant digits, singles up to 7;
// no leading zero before the point (" .5"), exponent form "1E+20" outside the
// fixed range.
QString Str(double value);
QString Str(float value);
QString Str(std::int64_t value);
inline QString Str(int value) { return Str(static_cast<std::int64_t>(value)); }
inline QString Str(std::int16_t value) { return Str(static_cast<std::int64_t>(value)); }

// Val: the number at the start of the text. Blanks, tabs and line feeds are
// skipped anywhere in it; "&H" and "&O" prefixes read hexadecimal and octal
// (up to four digits give a 16-bit value, so "&HFFFF" is -1; up to eight a
// 32-bit one). Text that does not start with a number gives 0.
double Val(const QString& text);

// CInt and CLng: round to the nearest whole number, halves to the even one;
// a value outside the type's range raises OverflowError.
std::int16_t CInt(double value);
std::int32_t CLng(double value);
// CSng: the nearest single-precision value.
inline float CSng(double value) { return static_cast<float>(value); }

// Hex: upper-case hexadecimal without leading zeros. A negative Long gives its
// 32-bit two's complement ("FFFFFFFF"); Hex16 gives a negative Integer's
// 16-bit pattern ("FFFF").
QString Hex(std::int64_t value);
QString Hex16(std::int16_t value);

// Format with a numeric pattern: "0" and "#" digit places, an optional "."
// and the decimals after it ("0.000", "0.0", "000", ".0000", "0.", "0.00",
// "0"). Halves round away from zero; a negative value that rounds to zero
// keeps its sign ("-0.00"). Named patterns: "General Number" (and an empty
// pattern): the shortest text with up to 15 significant digits and a
// leading zero ("0.5"), exponent form outside the fixed range; "Fixed"
// ("0.00"), "Standard" (thousands separators, two decimals), "Percent".
QString Format(double value, const QString& pattern = {});
// Format of a single-precision value: as above, with up to 7 significant
// digits in the general form.
QString FormatSingle(float value, const QString& pattern = {});
// Format with a date pattern: "General Date" (and an empty pattern) gives
// "12/17/2026 3:25:53 PM" (date only when the time is midnight, time only on
// the day zero of 12/30/1899), "Short Date" "12/17/2026", "Long Time"
// "3:25:53 PM", "mm/dd/yyyy" and similar patterns from d, dd, m, mm, yyyy,
// yy, h, hh, nn, ss, and AM/PM.
QString Format(const QDateTime& value, const QString& pattern = QStringLiteral("General Date"));

// The text of a date and time in the general date format.
QString GeneralDate(const QDateTime& value);

// Seconds since 1 January 1970 of the given local date and time, counted as
// though local time were UTC (the instrument's time stamps), and back.
std::int64_t LocalUnixSeconds(const QDateTime& local);
QDateTime FromLocalUnixSeconds(std::int64_t seconds);

} // namespace basic
