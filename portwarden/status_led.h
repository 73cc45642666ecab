// A status LED, lit by "HookUp" and darkened by "HookDown".
#pragma once

#include "portwarden/config.h"
#include "portwarden/gpio.h"
#include "portwarden/state_machine.h"

namespace gw::portwarden {

struct status_led : ata_state_machine<status_led> {
    gpio_access pins;
    int pin = 0;
};

// The LED starts dark.
std::unique_ptr<status_led> create_led(int pin, gpio_access pins);

// The LED on the pin that a setting names, ready for use; none when the setting is empty.
std::unique_ptr<status_led> create_configured_led(const config_value& setting, gpio_access pins);

} // namespace gw::portwarden
