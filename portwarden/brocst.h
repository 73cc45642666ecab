// The broadcast switch: an output line that the radios of a group turn on and off by DTMF codes.
#pragma once

#include "portwarden/context.h"
#include "portwarden/gpio.h"

namespace gw::portwarden {

struct brocst : ata_state_machine<brocst>, talk_group_member {
    timer_ptr auto_off_timer;
    std::string on_code;
    std::string off_code;
    std::chrono::milliseconds auto_off_time{}; // zero: it stays on
    int control_pin = 0;
    gpio_access pins;
};

// None unless both codes are set.
std::unique_ptr<brocst> brocst_create(const context& shared);

} // namespace gw::portwarden
