/*
 * Converts numbers and dates to text and text to numbers by the rules of Basic. A number to be
 * formatted is first turned into a Decimal, a string of decimal digits with a point position, and
 * rounding and layout then work on those digits, not on the binary value. Str and the general
 * number format share generalForm, while numeric patterns go through parsePattern and
 * formatNumeric. Dates take a separate path that scans the pattern letter by letter. The functions
 * keep no state between calls.
 */
#include "runtime/Basic.h"

#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <string>

namespace basic {
namespace {

// A finite number as decimal digits: value = 0.D × 10^pointPos, sign apart.
// Digits carry no trailing zeros; zero has no digits.
struct Decimal {
    bool negative = false;
    std::string digits;
    // Counts places from the front of the digits: 123.45 is "12345" with 3, and 0.05 is "5" with
    // -1.
    int pointPos = 0;
};

Decimal toDecimal(double value, int significantDigits) {
    Decimal d;
    // Negative zero compares equal to zero, so it gets no sign.
    d.negative = std::signbit(value) && value != 0.0;
    if (value == 0.0)
        return d;
    char buffer[64];
    // The precision counts digits after the point and one more stands before it, hence the minus
    // one. This step also rounds away binary noise beyond the significant digits.
    std::snprintf(buffer, sizeof buffer, "%.*E", significantDigits - 1, std::fabs(value));
    const std::string text(buffer);
    const auto e = text.find('E');
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.')
            d.digits += text[i];
    // The printed form has its point after the first digit, Decimal has it before, so the exponent
    // grows by one: 1.2345E+02 gives 3.
    d.pointPos = std::stoi(text.substr(e + 1)) + 1;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// Rounds to the given number of decimals, halves away from zero.
void roundDecimals(Decimal& d, int decimals) {
    // The number of leading digits that survive. For 123.456 at 2 decimals it is 3 + 2 = 5, and
    // the sixth digit, 6, decides the rounding to 123.46.
    const int keep = d.pointPos + decimals;
    if (keep >= static_cast<int>(d.digits.size()))
        return;
    // The first digit lies at least two places below the last kept decimal, so the value is under
    // half a unit and becomes zero. A keep of exactly 0 must go on: 0.005 at 2 decimals still
    // rounds up to 0.01.
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (up) {
        // Carries through trailing nines. 9.99 at 1 decimal keeps "99", which turns into "00"; the
        // inserted 1 and the moved point make it 10.
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.pointPos;
        }
    }
    // A carry or a cut can leave zeros at the end; removing them restores the rule that Decimal
    // has none.
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
}

// Needs at least one digit, so generalForm deals with zero beforehand. The exponent is padded to
// two places, as in 1E-07, and longer ones stay whole.
QString exponentForm(const Decimal& d) {
    QString text = QString::fromLatin1(d.digits.substr(0, 1));
    if (d.digits.size() > 1)
        text += '.' + QString::fromLatin1(d.digits.substr(1));
    const int exponent = d.pointPos - 1;
    text += exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+");
    text += QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    return text;
}

// The general form shared by Str and Format's general number: fixed notation
// between 1E-5 and 10^digits, exponent form outside.
QString generalForm(double value, int significantDigits, bool leadingZero) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    const Decimal d = toDecimal(value, significantDigits);
    if (d.digits.empty())
        return QStringLiteral("0");
    QString body;
    // 0.0001 has position -3 and stays fixed, while 0.00001 has -4 and becomes 1E-05. At 15
    // digits, 10^15 has position 16 and is the first power of ten in exponent form.
    if (d.pointPos > significantDigits || d.pointPos < -3) {
        body = exponentForm(d);
    } else if (d.pointPos <= 0) {
        body = (leadingZero ? QStringLiteral("0.") : QStringLiteral(".")) + QString(-d.pointPos, '0') +
               QString::fromLatin1(d.digits);
    } else {
        const int len = static_cast<int>(d.digits.size());
        // The stripped zeros of a whole number are put back: 1200 is "12" with position 4 and
        // needs two.
        if (len <= d.pointPos) {
            body = QString::fromLatin1(d.digits) + QString(d.pointPos - len, '0');
        } else {
            body = QString::fromLatin1(d.digits.substr(0, d.pointPos)) + '.' +
                   QString::fromLatin1(d.digits.substr(d.pointPos));
        }
    }
    return d.negative ? '-' + body : body;
}

// A number that is not negative keeps a blank where the minus would stand.
QString withSignPlace(const QString& text) { return text.startsWith('-') ? text : ' ' + text; }

// A numeric pattern: digit places before and after the point, literals around.
struct NumericPattern {
    QString prefix;
    QString suffix;
    // Counts only the zeros before the point; a # there reserves no place.
    int minIntegerDigits = 0;
    bool grouping = false;
    bool point = false;
    int requiredDecimals = 0;
    int optionalDecimals = 0;
    bool percent = false;
};

// Reads literals up to the first digit place, then the run of places, then takes the rest as
// suffix. Only the text before the first semicolon counts, so negative values use the same
// section.
NumericPattern parsePattern(const QString& pattern) {
    NumericPattern p;
    const QString section = pattern.section(';', 0, 0);
    int i = 0;
    const int n = static_cast<int>(section.size());
    auto isPlace = [](QChar c) { return c == '0' || c == '#' || c == '.' || c == ','; };
    while (i < n && !isPlace(section[i])) {
        // The percent sign sets the flag and is still copied as a literal, so it shows in the
        // result.
        if (section[i] == '%')
            p.percent = true;
        p.prefix += section[i++];
    }
    for (; i < n && isPlace(section[i]); ++i) {
        const QChar c = section[i];
        if (c == '.') {
            p.point = true;
        } else if (c == ',') {
            // A comma anywhere before the point turns on grouping by thousands; one after the
            // point has no effect.
            if (!p.point)
                p.grouping = true;
        } else if (!p.point) {
            if (c == '0')
                ++p.minIntegerDigits;
        } else if (c == '0') {
            // A zero makes the # places before it required too: ".#0" first counts one optional
            // decimal, then turns it into two required ones.
            p.requiredDecimals += 1 + p.optionalDecimals;
            p.optionalDecimals = 0;
        } else {
            ++p.optionalDecimals;
        }
    }
    for (; i < n; ++i) {
        if (section[i] == '%')
            p.percent = true;
        p.suffix += section[i];
    }
    return p;
}

QString formatNumeric(double value, const QString& pattern, int significantDigits) {
    const NumericPattern p = parsePattern(pattern);
    // Scaling must come before the digits are taken, so that rounding applies to the percentage:
    // 0.256 with "0.00%" gives 25.60%.
    if (p.percent)
        value *= 100.0;
    const int decimals = p.requiredDecimals + p.optionalDecimals;
    // Limiting the digits first lets decimal halves round as written. 1.005 is stored slightly
    // below its half, but at 15 digits it reads 1005 and gives 1.01 under "0.00".
    Decimal d = toDecimal(value, significantDigits);
    roundDecimals(d, decimals);

    const int len = static_cast<int>(d.digits.size());
    QString integerPart;
    if (d.pointPos > 0) {
        integerPart = QString::fromLatin1(d.digits.substr(0, std::min(len, d.pointPos)));
        if (len < d.pointPos)
            integerPart += QString(d.pointPos - len, '0');
    }
    // A value below 1 has no integer digits of its own: 0.5 gives "0.50" under "0.00" but ".5"
    // under "#.##".
    while (integerPart.size() < p.minIntegerDigits)
        integerPart.prepend('0');
    if (p.grouping) {
        // Works from the right so that earlier insertions don't shift later positions: 1234567
        // gets commas at 4 and then 1. Stopping at 0 avoids a leading comma in 123456.
        for (int pos = static_cast<int>(integerPart.size()) - 3; pos > 0; pos -= 3)
            integerPart.insert(pos, ',');
    }
    QString fraction;
    // Restores the zeros between the point and the first digit: 0.05 has position -1 and needs
    // one.
    if (d.pointPos < 0)
        fraction = QString(-d.pointPos, '0');
    if (len > std::max(d.pointPos, 0))
        fraction += QString::fromLatin1(d.digits.substr(std::max(d.pointPos, 0)));
    // Matters when rounding has emptied the digits but left the point position: 0.0001 under
    // "0.00" arrives here as three zeros and is cut to two.
    fraction = fraction.left(decimals);
    while (fraction.size() < p.requiredDecimals)
        fraction += '0';

    QString body = integerPart;
    // The point depends on the pattern alone, so 5 under "0.##" gives "5." with nothing after it.
    if (p.point)
        body += '.' + fraction;
    // The minus goes ahead of the prefix: -5 under "$0" gives "-$5".
    return (d.negative ? QStringLiteral("-") : QString()) + p.prefix + body + p.suffix;
}

QString formatNamedOrPattern(double value, const QString& pattern, int significantDigits) {
    const QString named = pattern.trimmed().toLower();
    if (named.isEmpty() || named == QLatin1String("general number"))
        return generalForm(value, significantDigits, true);
    if (named == QLatin1String("fixed"))
        return formatNumeric(value, QStringLiteral("0.00"), significantDigits);
    if (named == QLatin1String("standard"))
        return formatNumeric(value, QStringLiteral("#,##0.00"), significantDigits);
    if (named == QLatin1String("percent"))
        return formatNumeric(value, QStringLiteral("0.00%"), significantDigits);
    // Passes the untrimmed pattern, since its outer blanks are literals that belong in the result.
    return formatNumeric(value, pattern, significantDigits);
}

// Hours 0 and 12 both leave remainder 0 and are shown as 12.
QString twelveHour(const QTime& t, bool leadingZero) {
    int hour = t.hour() % 12;
    if (hour == 0)
        hour = 12;
    return leadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
}

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString longTime(const QTime& t) {
    return twelveHour(t, false) + ':' + two(t.minute()) + ':' + two(t.second()) +
           (t.hour() < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

QString shortDate(const QDate& d) {
    return QString::number(d.month()) + '/' + QString::number(d.day()) + '/' + QString::number(d.year());
}

QString formatDatePattern(const QDateTime& value, const QString& pattern) {
    const QDate date = value.date();
    const QTime time = value.time();
    // Looked up before the scan because the hour usually precedes the marker and must already know
    // which clock to use.
    const bool twelve = pattern.contains(QLatin1String("AM/PM"), Qt::CaseInsensitive);
    QString out;
    // Tells minutes from months for the letter m. In "h:mm m/d" the first run follows an hour and
    // gives minutes, which clears the flag, so the second gives the month.
    bool afterHour = false;
    int i = 0;
    const int n = static_cast<int>(pattern.size());
    // Measures the run of one letter from i, in either case, without moving i.
    auto run = [&](QChar c) {
        int k = i;
        while (k < n && pattern[k].toLower() == c)
            ++k;
        return k - i;
    };
    while (i < n) {
        const QChar c = pattern[i].toLower();
        // Tested before the single letters; otherwise the M of the marker would be read as a month
        // or minute.
        if (pattern.mid(i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            i += 5;
            continue;
        }
        const int count = (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's') ? run(c) : 0;
        if (c == 'y') {
            // One or two letters give the last two digits, so 2005 becomes 05; three or more give
            // the whole year.
            out += count >= 3 ? QString::number(date.year()) : two(date.year() % 100);
        } else if (c == 'm' && afterHour) {
            out += count >= 2 ? two(time.minute()) : QString::number(time.minute());
            afterHour = false;
        } else if (c == 'm') {
            out += count >= 2 ? two(date.month()) : QString::number(date.month());
        } else if (c == 'd') {
            out += count >= 2 ? two(date.day()) : QString::number(date.day());
        } else if (c == 'h') {
            const int hour = twelve ? (time.hour() % 12 == 0 ? 12 : time.hour() % 12) : time.hour();
            out += count >= 2 ? two(hour) : QString::number(hour);
            afterHour = true;
        } else if (c == 'n') {
            out += count >= 2 ? two(time.minute()) : QString::number(time.minute());
        } else if (c == 's') {
            out += count >= 2 ? two(time.second()) : QString::number(time.second());
        } else {
            // Copies from the pattern, not from c, to keep the case of literal text. It steps by
            // one itself because count is 0 here and the shared step would never advance.
            out += pattern[i];
            i += 1;
            continue;
        }
        i += count;
    }
    return out;
}

} // namespace

// No zero is written before the point: 0.5 gives " .5" and -0.5 gives "-.5".
QString Str(double value) { return withSignPlace(generalForm(value, 15, false)); }
QString Str(float value) { return withSignPlace(generalForm(value, 7, false)); }
// Avoids the detour through double, so integers longer than 15 digits keep every digit.
QString Str(std::int64_t value) { return value < 0 ? QString::number(value) : ' ' + QString::number(value); }

double Val(const QString& text) {
    QString s;
    s.reserve(text.size());
    // Blanks are dropped even between digits, so "1 234" reads as 1234.
    for (QChar c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            s += c;

    if (s.startsWith(QLatin1String("&H"), Qt::CaseInsensitive) ||
        s.startsWith(QLatin1String("&O"), Qt::CaseInsensitive)) {
        const bool hex = s[1].toUpper() == 'H';
        const int base = hex ? 16 : 8;
        std::uint64_t v = 0;
        int digits = 0;
        for (int i = 2; i < s.size(); ++i) {
            const int digit = QStringLiteral("0123456789ABCDEF").indexOf(s[i].toUpper());
            if (digit < 0 || digit >= base)
                break;
            v = v * base + static_cast<std::uint64_t>(digit);
            // Checked after each digit, so v enters the next round within 32 bits and the
            // multiplication can't wrap in 64.
            if (v > 0xFFFFFFFFull)
                throw OverflowError();
            ++digits;
        }
        // Hex goes by the number of digits written, octal by value. &HFFFF has four digits and
        // gives -1, while &H0FFFF has five and gives 65535.
        const bool sixteenBit = hex ? digits <= 4 : v <= 0177777;
        if (sixteenBit)
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }

    // The longest leading text of the form [sign] digits [. digits] [E|D [sign] digits].
    int i = 0;
    const int n = static_cast<int>(s.size());
    QString number;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        number += s[i++];
    int mantissaDigits = 0;
    // isDigit also accepts digits of other scripts; the limit of 128 keeps to ASCII ones.
    while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
        number += s[i++];
        ++mantissaDigits;
    }
    if (i < n && s[i] == '.') {
        number += s[i++];
        while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
            number += s[i++];
            ++mantissaDigits;
        }
    }
    // Text such as "-", "." or "abc" has no digit to convert and yields zero, not an error.
    if (mantissaDigits == 0)
        return 0.0;
    if (i < n && (s[i].toUpper() == 'E' || s[i].toUpper() == 'D')) {
        int k = i + 1;
        QString exponent = QStringLiteral("E");
        if (k < n && (s[k] == '+' || s[k] == '-'))
            exponent += s[k++];
        int exponentDigits = 0;
        while (k < n && s[k].isDigit() && s[k].unicode() < 128) {
            exponent += s[k++];
            ++exponentDigits;
        }
        if (exponentDigits > 0)
            number += exponent;
    }
    bool ok = false;
    const double value = number.toDouble(&ok); // QString::toDouble is always the C locale
    if (!ok && std::isinf(value))
        throw OverflowError();
    return ok ? value : 0.0;
}

std::int16_t CInt(double value) {
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    // This differs from roundDecimals, which moves halves away from zero.
    const double rounded = std::nearbyint(value);
    // Tests the rounded value, so 32767.4 fits and 32767.5 overflows. The negated form also
    // catches NaN, for which both comparisons are false.
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        throw OverflowError();
    return static_cast<std::int16_t>(rounded);
}

std::int32_t CLng(double value) {
    const double rounded = std::nearbyint(value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        throw OverflowError();
    return static_cast<std::int32_t>(rounded);
}

QString Hex(std::int64_t value) {
    if (value < 0) {
        // Negative values are shown as 32-bit two's complement, so -1 gives FFFFFFFF; below
        // INT32_MIN the cast would lose bits.
        if (value < INT32_MIN)
            throw OverflowError();
        return QString::number(static_cast<std::uint32_t>(value), 16).toUpper();
    }
    if (value > 0xFFFFFFFFll)
        throw OverflowError();
    return QString::number(static_cast<std::uint64_t>(value), 16).toUpper();
}

// Keeps to 16 bits, so -1 gives FFFF and not the eight digits of Hex.
QString Hex16(std::int16_t value) { return QString::number(static_cast<std::uint16_t>(value), 16).toUpper(); }

QString Format(double value, const QString& pattern) { return formatNamedOrPattern(value, pattern, 15); }
// Seven digits hide the noise of widening a float to double: 0.1 stays 0.1 and does not become
// 0.100000001490116.
QString FormatSingle(float value, const QString& pattern) { return formatNamedOrPattern(value, pattern, 7); }

QString GeneralDate(const QDateTime& value) {
    const QDate dayZero(1899, 12, 30);
    const QTime time = value.time();
    // This day is zero in Basic's date count, so such a value is a bare time. The test precedes
    // the midnight one, so midnight on this day prints 12:00:00 AM.
    if (value.date() == dayZero)
        return longTime(time);
    // Less than a second past midnight counts as no time of day, and the date stands alone.
    if (time.msecsSinceStartOfDay() < 1000)
        return shortDate(value.date());
    return shortDate(value.date()) + ' ' + longTime(time);
}

QString Format(const QDateTime& value, const QString& pattern) {
    const QString named = pattern.trimmed().toLower();
    if (named.isEmpty() || named == QLatin1String("general date"))
        return GeneralDate(value);
    if (named == QLatin1String("short date"))
        return shortDate(value.date());
    if (named == QLatin1String("long time"))
        return longTime(value.time());
    return formatDatePattern(value, pattern);
}

// Reads the wall-clock fields as if they were UTC, so daylight saving shifts never enter the
// count. The result is not the true Unix time unless the local zone is UTC.
std::int64_t LocalUnixSeconds(const QDateTime& local) {
    return QDateTime(local.date(), local.time(), QTimeZone::utc()).toSecsSinceEpoch();
}

// Undoes LocalUnixSeconds: the fields are read out in UTC and relabelled as local time without
// conversion. Fractions of a second don't survive the round trip.
QDateTime FromLocalUnixSeconds(std::int64_t seconds) {
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    return QDateTime(utc.date(), utc.time());
}

} // namespace basic
