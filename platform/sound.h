// The interfaces of the two sound drivers that can stand in for the voice DSP.
#pragma once

#include <sys/soundcard.h>

#include <cstdint>

namespace gw::oss {

// Each takes one word, in which the driver gives back what it chose.
inline constexpr uint32_t request_format = SNDCTL_DSP_SETFMT;
inline constexpr uint32_t request_channels = SNDCTL_DSP_CHANNELS;
inline constexpr uint32_t request_speed = SNDCTL_DSP_SPEED;

} // namespace gw::oss

namespace gw::ep7211 {

// Each takes its argument by value.
inline constexpr uint32_t request_law = 0x3732;
inline constexpr uint32_t request_record_size = 0x5f08; // bytes
inline constexpr uint32_t request_play_size = 0x5f09;

enum class law : uint32_t { ulaw = 0, alaw = 1 };

} // namespace gw::ep7211
