#pragma once

// The main board's six supply voltages as its analogue-to-digital converter
// reads them: the channel is selected by writing its code to word 0F170, the
// result is read from word 0F172 as a signed 16-bit number.

#include <QString>
#include <cstdint>

namespace SupplyConverter {

inline constexpr int ChannelCount = 6;

// The channels' captions, in the converter's order.
QString Caption(int channel);
// The code that selects the channel: (channel + 2) * 8 + 64.
std::int16_t ChannelCode(int channel);
// Volts per raw count: 3.66666 / 1000 for the positive supplies, 3.05 / 1000
// for the -9 V channel.
double Scale(int channel);

// Selects the channel and reads its raw result. An empty text on success,
// else the link's error text (or why the word is not a reading).
QString ReadRaw(int channel, std::int16_t& raw);

} // namespace SupplyConverter
