// Which pins and DSP channels the radios and the GSM module are wired to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace gw::boardsim {

inline constexpr size_t radio_count = 3;

// A line that is active at one of its two levels.
struct signal_line {
    uint32_t pin = 0;
    bool active_level = false;
};

// What a radio and the GSM module have in common.
struct port_wiring {
    std::string name;
    int channel = 0;
    std::optional<signal_line> led;
};

struct wiring {
    std::array<port_wiring, radio_count + 1> ports; // the radios, then the GSM module
    std::array<signal_line, radio_count> push_to_talk;
    std::array<signal_line, radio_count> transmit;
    uint32_t gsm_supply = 0;
    uint32_t gsm_power_key = 0;
};

// From the store, with the keys and defaults of portwarden.
wiring read_wiring();

} // namespace gw::boardsim
