/*
 * Reads one supply channel through the instrument link: ReadRaw pokes the channel's code, then
 * peeks the conversion word, and Scale turns the count into volts. The channel must be 0 to 5,
 * since it indexes Captions directly.
 */
#include "manufacturing/SupplyConverter.h"

#include "link/modQlon.h"

namespace SupplyConverter {
namespace {

const char* const Captions[ChannelCount] = {
    "+2.5V:", "+3.3V:", "+12V:", "+5V:", "+11.5V Analog:", "-9V Analog:"};
const QString ChannelSelectWord = QStringLiteral("0F170");
const QString ConversionWord = QStringLiteral("0F172");

} // namespace

QString Caption(int channel) {
    return QString::fromLatin1(Captions[channel]);
}

std::int16_t ChannelCode(int channel) {
    // Channel 0 gives 80 and channel 5 gives 120.
    return static_cast<std::int16_t>((channel + 2) * 8 + 64);
}

double Scale(int channel) {
    return channel == ChannelCount - 1 ? 3.05 / 1000 : 3.66666 / 1000;
}

QString ReadRaw(int channel, std::int16_t& raw) {
    QString failure = modQlon::Poke(ChannelSelectWord, ChannelCode(channel));
    if (!failure.isEmpty())
        return failure;
    QString word;
    failure = modQlon::Peek(ConversionWord, word);
    if (!failure.isEmpty())
        return failure;
    bool isNumber = false;
    const unsigned value = word.toUInt(&isNumber, 16);
    if (!isNumber || word.size() != 4)
        return QStringLiteral("The converter's reading is not a hexadecimal word: ") + word;
    // Narrowing to 16 bits restores the sign: F448 is 62536 unsigned and becomes -3000, which is
    // -9.15 V on the last channel.
    raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    return {};
}

} // namespace SupplyConverter
