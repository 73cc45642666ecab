// The GSM channel: the GSM module as a talk group member, for calls in both directions.
#pragma once

#include "portwarden/audio/dtmf_detector.h"
#include "portwarden/context.h"
#include "portwarden/gsm/gsm_modem.h"
#include "portwarden/gsm/serial.h"
#include "portwarden/status_led.h"

namespace gw::portwarden {

struct gsm_module : ata_state_machine<gsm_module>, talk_group_member {
    timer_ptr talk_timer; // limits how long the group talks to the GSM party
    std::unique_ptr<status_led> led;
    prompt_player player;
    watched_fd control;
    int read_failures = 0; // in a row, on the control device
    gpio_access pins;
    std::unique_ptr<gsm_modem> modem;
    std::unique_ptr<gsm_serial> serial;
    dtmf_detector detector;
    talk_group_member* dialing_port = nullptr; // the radio whose user dialled the current call
    bool incoming = false;                     // rung, and not answered yet
};

// None without its DSP control device or its serial line.
std::unique_ptr<gsm_module> gsm_module_create(context& shared, int unit);

// Takes a key of the GSM party, from the DSP or from the software detector.
void gsm_module_processKey(gsm_module& module, int code);

// Speaks an address when the keys are a star command.
inline constexpr int star_cmd_none = 0;
inline constexpr int star_cmd_spoken = 2;
int handle_star_cmd(gsm_module& module, std::string_view keys);

// The call states.
int gsm_module_enter_idle(gsm_module& module);
// Whether the GSM party is through to the group, so that its keys are no password any more.
bool gsm_module_is_connected(const gsm_module& module);
// Whether a radio user may be keying the outgoing password.
bool gsm_module_awaits_password(gsm_module& module);

} // namespace gw::portwarden
