// G.711: 16-bit linear samples to and from A-law and mu-law, and one law to the other.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace gw {
namespace g711 {

// Either law's code is a sign, a 3-bit segment and a 4-bit step, with some bits inverted.
inline constexpr int sign_bit = 0x80;
inline constexpr int alaw_inversion = 0x55;
inline constexpr int ulaw_inversion = 0x7f;
inline constexpr int ulaw_bias = 33;
inline constexpr int ulaw_clip = 0x1fff;

constexpr int bits_in(int value)
{
    return static_cast<int>(std::bit_width(static_cast<unsigned>(value)));
}

struct level_point {
    int from;
    int to;
};

// The law-to-law tables of G.711 (Tables 3 and 4) are straight lines between a few points.
constexpr std::array<uint8_t, 128> level_table(std::span<const level_point> points)
{
    std::array<uint8_t, 128> table{};
    for (size_t i = 1; i < points.size(); ++i) {
        const level_point a = points[i - 1];
        const level_point b = points[i];
        for (int level = a.from; level <= b.from; ++level) {
            table[static_cast<size_t>(level)] =
                static_cast<uint8_t>(a.to + (level - a.from) * (b.to - a.to) / (b.from - a.from));
        }
    }
    return table;
}

inline constexpr level_point ulaw_to_alaw_points[] = {
    {0, 0},   {16, 8},  {32, 24}, {36, 32}, {47, 43},   {49, 47},
    {63, 61}, {64, 63}, {80, 79}, {81, 81}, {127, 127},
};
inline constexpr level_point alaw_to_ulaw_points[] = {
    {0, 1},   {7, 15},  {24, 32}, {32, 36}, {44, 48},   {48, 50},
    {62, 64}, {63, 64}, {79, 80}, {80, 80}, {127, 127},
};
inline constexpr auto ulaw_to_alaw_levels = level_table(ulaw_to_alaw_points);
inline constexpr auto alaw_to_ulaw_levels = level_table(alaw_to_ulaw_points);

} // namespace g711

constexpr uint8_t linear2alaw(int16_t sample)
{
    const int magnitude = (sample < 0 ? ~sample : sample) >> 3;
    const int segment = std::max(g711::bits_in(magnitude) - 5, 0);
    const int step = magnitude >> std::max(segment, 1) & 0xf;
    const int sign = sample < 0 ? 0 : g711::sign_bit;
    return static_cast<uint8_t>((sign | segment << 4 | step) ^ g711::alaw_inversion);
}

constexpr int16_t alaw2linear(uint8_t code)
{
    const int level = code ^ g711::alaw_inversion;
    const int segment = level >> 4 & 7;
    const int middle = (level & 0xf) << 4 | 8;
    const int magnitude = segment == 0 ? middle : (0x100 | middle) << (segment - 1);
    return static_cast<int16_t>(code & g711::sign_bit ? magnitude : -magnitude);
}

constexpr uint8_t linear2ulaw(int16_t sample)
{
    const int magnitude = (sample < 0 ? -sample : sample) >> 2;
    const int biased = std::min(magnitude + g711::ulaw_bias, g711::ulaw_clip);
    const int segment = g711::bits_in(biased) - 6;
    const int step = biased >> (segment + 1) & 0xf;
    const int sign = sample < 0 ? 0 : g711::sign_bit;
    return static_cast<uint8_t>((sign | segment << 4 | step) ^ g711::ulaw_inversion);
}

constexpr int16_t ulaw2linear(uint8_t code)
{
    const int level = code ^ g711::ulaw_inversion;
    const int biased = (((level & 0xf) << 1) + g711::ulaw_bias) << (level >> 4 & 7);
    const int magnitude = (biased - g711::ulaw_bias) << 2;
    return static_cast<int16_t>(code & g711::sign_bit ? magnitude : -magnitude);
}

constexpr uint8_t alaw2ulaw(uint8_t code)
{
    const int level = g711::alaw_to_ulaw_levels[(code ^ g711::alaw_inversion) & 0x7f];
    return static_cast<uint8_t>((code & g711::sign_bit) | (level ^ g711::ulaw_inversion));
}

constexpr uint8_t ulaw2alaw(uint8_t code)
{
    const int level = g711::ulaw_to_alaw_levels[(code ^ g711::ulaw_inversion) & 0x7f];
    return static_cast<uint8_t>((code & g711::sign_bit) | (level ^ g711::alaw_inversion));
}

} // namespace gw
