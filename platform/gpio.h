// The interface of the board's GPIO driver.
#pragma once

#include <cstdint>

namespace gw::gpio {

inline constexpr char node[] = "/dev/gpio";

// Two words, pin and level; the level is the low byte of the second.
inline constexpr uint32_t request_read = 0;
inline constexpr uint32_t request_write = 1;

// Four words: pin, enable, first value, second value. Enabling goes on with each value by itself.
inline constexpr uint32_t request_irq = 0x80;
inline constexpr uint32_t request_irq_first = 0x81;
inline constexpr uint32_t request_irq_second = 0x83;

// A pin number with this bit is on the DSP's own port: bits 4 to 7 the port, bits 0 to 3 the bit.
inline constexpr uint32_t dsp_pin = 0x8000;

} // namespace gw::gpio
