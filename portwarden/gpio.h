// Driving and reading pins: those of the board's GPIO device, and those of the DSP's own port.
#pragma once

#include "platform/gpio.h"
#include "platform/unique_fd.h"

namespace gw::portwarden {

// The descriptors through which one object reaches its pins. It owns neither.
struct gpio_access {
    int gpio = -1;
    int dsp_control = -1;
};

inline constexpr int level_low = 0;
inline constexpr int level_high = 1;

inline int opposite(int level)
{
    return level == level_low ? level_high : level_low;
}

inline bool is_dsp_pin(int pin)
{
    return (static_cast<uint32_t>(pin) & gpio::dsp_pin) != 0;
}

// Opens the GPIO device.
unique_fd gpio_init();

// The level (0 to 255) of a pin of the GPIO device, or -1.
int read_gpio(gpio_access pins, int pin);

// Returns 0 or -1; always 0 for a DSP pin.
int write_gpio(gpio_access pins, int pin, int level);

// Drives an LED. Low lights it, wherever it is: those on DSP pins are wired the other way round.
int LIGHT(gpio_access pins, int pin, int level);

int gpio_irq(gpio_access pins, int pin, bool enable, uint32_t first, uint32_t second);

// Makes a DSP pin an output.
int kvdsp_gpio_config(int control, int pin);
int kvdsp_gpio_ctl(int control, int pin, int level);
// The 16-bit state, or -1.
int kvdsp_gpio_get_state(int control, int pin);

} // namespace gw::portwarden
