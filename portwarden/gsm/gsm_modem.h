// The modem, which keeps the GSM module powered, registered and set up, and carries its calls.
#pragma once

#include "portwarden/gsm/at_queue.h"
#include "portwarden/state_machine.h"

namespace gw::portwarden {

struct gsm_module;

inline constexpr char default_band[] = "EGSM_DCS_MODE";

enum class registration_state { unknown = -1, logged_out = 0, logged_in = 1 };

// The answer to "AT+CPAS" (3GPP TS 27.007, 8.1).
enum class call_status { none = -1, ready = 0, ringing = 3, connected = 4 };

struct gsm_modem : ata_state_machine<gsm_modem> {
    explicit gsm_modem(gsm_module& owner) : owner{owner} {}

    gsm_module& owner;
    atcmd_set commands{};
    at_queue queue;

    timer_ptr info_timer;        // asks for the registration and the signal in turn
    timer_ptr status_poll_timer; // asks for the call status during a call
    timer_ptr speed_timer;       // repeats the speed command until it is echoed
    timer_ptr band_timer;        // the same for the band
    timer_ptr clir_timer;        // sets up the caller id restriction
    timer_ptr settings_timer;    // asks for the operator and the SIM until both are known
    timer_ptr reregister_timer;  // restarts a module that stays unregistered

    registration_state registration = registration_state::unknown;
    portwarden::call_status call_status = call_status::none;
    bool defaults_set = false;
    bool info_toggle = false;
    bool sim_inserted = false;
    int heartbeats = 0;
    int checks_without_call = 0; // in a row, while dialling

    int power_pin = 0;
    int power_key_pin = 0;
};

// Powers the module and starts talking to it. The channel's serial line must be open.
std::unique_ptr<gsm_modem> gsm_init(gsm_module& module);

int emit_event_to_gsm(gsm_modem& modem, const ata_event& event);

// The periodic work that sets the module up and polls it.
void gsm_create_setup_timers(gsm_modem& modem);
// Sets the line speed now, and the speed and the band again until the module echoes them.
void gsm_start_line_setup(gsm_modem& modem);
void gsm_set_up_mtk(gsm_modem& modem);
void gsm_show_caller_id(gsm_modem& modem);

} // namespace gw::portwarden
