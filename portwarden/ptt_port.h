// A radio port: its user's key takes the floor, and its radio transmits what the group says.
#pragma once

#include "portwarden/context.h"
#include "portwarden/status_led.h"

namespace gw::portwarden {

inline constexpr int radio_port_count = 3;

// The level of an input that was not read yet, or could not be.
inline constexpr int level_unknown = 0xff;

// How far the call has come that the port's user dialled through the GSM channel.
enum class dial_mark { none = 0, dialed = 1, ended = 2 };

struct ptt_port : ata_state_machine<ptt_port>, talk_group_member {
    explicit ptt_port(context& shared) : shared{shared} {}
    ~ptt_port(); // releases the radio

    context& shared;
    std::unique_ptr<status_led> led;
    prompt_player player;
    watched_fd control;
    gpio_access pins;

    int input_pin = 0;
    int input_active_level = level_low;
    int stable_level = level_unknown;
    int previous_sample = level_unknown;
    timer_ptr poll_timer;

    int output_pin = 0;
    int output_active_level = level_low;
    bool release_pending = false; // the driver refused the last release
    dial_mark mark = dial_mark::none;
    bool tone_sounding = false;
};

// None when the port's DSP control device cannot be opened.
std::unique_ptr<ptt_port> ptt_create(context& shared, int index, int unit);

} // namespace gw::portwarden
