#include "portwarden/gsm/gsm_modem.h"

#include "portwarden/gsm/gsm_module.h"
#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

constexpr int default_power_pin = 15;
constexpr int default_power_key_pin = 5;

constexpr auto first_word_timeout = 5s; // a module that is already up speaks within this
constexpr auto supply_off_time = 5s;
constexpr auto supply_settle_time = 3s;
constexpr auto power_key_time = 2500ms;
constexpr auto idle_watchdog = 60s;
constexpr auto reregister_limit = 8min;
constexpr auto dialing_check_interval = 1s;
// Long, in case a module shows no activity until the other party answers.
constexpr auto refused_dial_limit = 60s;
constexpr auto call_check_interval = 2s;
constexpr int heartbeats_per_model_query = 30;

extern const ata_state_table<gsm_modem> gsm_init_state;
extern const ata_state_table<gsm_modem> gsm_idle_state;
extern const ata_state_table<gsm_modem> gsm_dialing_state;
extern const ata_state_table<gsm_modem> gsm_pre_incall_state;
extern const ata_state_table<gsm_modem> gsm_incall_state;

int enter_init(gsm_modem& modem, std::chrono::milliseconds delay, event_kind<> next_step)
{
    return _ata_load_state(modem, "GSM INIT STATE", gsm_init_state, delay, input_rule::clear,
                           next_step);
}

int enter_idle(gsm_modem& modem)
{
    return _ata_load_state(modem, "GSM IDLE STATE", gsm_idle_state, idle_watchdog);
}

int enter_dialing(gsm_modem& modem)
{
    return _ata_load_state(modem, "GSM DIALING STATE", gsm_dialing_state, dialing_check_interval,
                           input_rule::clear, event::gsm_status_check);
}

int enter_in_call(gsm_modem& modem)
{
    return _ata_load_state(modem, "GSM IN CALL STATE", gsm_incall_state, call_check_interval,
                           input_rule::clear, event::gsm_status_check);
}

void drive(const gsm_modem& modem, int pin, int level)
{
    write_gpio(modem.owner.pins, pin, level);
}

void forget_registration(gsm_modem& modem)
{
    modem.registration = registration_state::unknown;
    modem.defaults_set = false;
    stop_timer(*modem.reregister_timer);
}

void forget_call(gsm_modem& modem)
{
    stop_timer(*modem.status_poll_timer);
    modem.call_status = call_status::none;
}

int gsm_power_h(gsm_modem& modem)
{
    setsyscfg("GSM_MODULE", "");
    LOG_TRACE("GSM=%d power h", modem.owner.index);
    drive(modem, modem.power_key_pin, level_high);
    forget_registration(modem);
    return enter_init(modem, power_key_time, event::gsm_power_low);
}

int gsm_power_l(gsm_modem& modem)
{
    LOG_TRACE("GSM=%d power l", modem.owner.index);
    drive(modem, modem.power_key_pin, level_low);
    gsm_start_line_setup(modem);
    stop_timer(*modem.reregister_timer);
    modem.call_status = call_status::none;
    return enter_idle(modem);
}

int gsm_module_disconnect(gsm_modem& modem)
{
    setsyscfg("GSM_STATUS", "LOGOUT");
    forget_registration(modem);
    drive(modem, modem.power_pin, level_low);
    enter_init(modem, supply_off_time, event::gsm_reboot);

    // A call does not outlive the supply, and the module will not say so.
    forget_call(modem);
    ata_emit_event(modem.owner, event::gsm_drop_call);
    return 0;
}

int gsm_reboot(gsm_modem& modem)
{
    drive(modem, modem.power_pin, level_high);
    return enter_init(modem, supply_settle_time, event::gsm_power_high);
}

void gsm_module_reboot(gsm_modem& modem)
{
    LOG_TRACE("gsm%d reboot!", modem.owner.index);
    gsm_module_disconnect(modem);
}

int gsm_set_module(gsm_modem& modem, std::string_view model)
{
    setsyscfg("GSM_MODULE", model);
    if (!model.starts_with("MTK"))
        return 0;
    gsm_set_up_mtk(modem);
    return enter_idle(modem);
}

int gsm_heart_beat(gsm_modem& modem)
{
    if (modem.heartbeats == 0 && !getsyscfg_nonempty("GSM_MODULE"))
        gsm_push_command3(modem, at_index::model);
    modem.heartbeats = (modem.heartbeats + 1) % heartbeats_per_model_query;
    return enter_idle(modem);
}

int gsm_in_call(gsm_modem& modem)
{
    return _ata_load_state(modem, "GSM PRE IN CALL STATE", gsm_pre_incall_state);
}

int gsm_answer(gsm_modem& modem)
{
    start_timer(*modem.status_poll_timer, timer_repeat);
    gsm_push_command3(modem, at_index::answer);
    return enter_in_call(modem);
}

int gsm_dial_out(gsm_modem& modem, std::string_view number)
{
    start_timer(*modem.status_poll_timer, timer_repeat);
    modem.commands.dial(modem, number);
    gsm_push_command(modem, ""); // a pause
    modem.checks_without_call = 0;
    return enter_dialing(modem);
}

int gsm_out_call(gsm_modem& modem)
{
    forget_call(modem);
    return enter_idle(modem);
}

int gsm_drop_call(gsm_modem& modem)
{
    gsm_push_command3(modem, at_index::hang_up);
    return gsm_out_call(modem);
}

// A call that is not connected yet is given up in the same way.
constexpr auto gsm_out_call2 = gsm_drop_call;

// The modem goes first, or the channel's own hang-up would queue a second "ATH", which a second
// later would refuse a call that had begun to ring meanwhile.
int drop_lost_call(gsm_modem& modem)
{
    gsm_drop_call(modem);
    ata_emit_event(modem.owner, event::gsm_drop_call);
    return 0;
}

// A module without a network refuses the dial with a bare error, and no end of call ever follows.
int gsm_calling_status_check(gsm_modem& modem)
{
    if (modem.call_status == call_status::connected)
        return enter_in_call(modem);
    const bool no_call = modem.call_status == call_status::ready;
    modem.checks_without_call = no_call ? modem.checks_without_call + 1 : 0;
    if (modem.checks_without_call * dialing_check_interval >= refused_dial_limit)
        return drop_lost_call(modem);
    return enter_dialing(modem);
}

int gsm_status_check(gsm_modem& modem)
{
    return modem.call_status == call_status::ready ? drop_lost_call(modem) : enter_in_call(modem);
}

constexpr ata_state_table<gsm_modem> gsm_init_state = {
    {event::gsm_model, gsm_set_module},
    // The steps of a power cycle
    {event::gsm_power_high, gsm_power_h},
    {event::gsm_power_low, gsm_power_l},
    {event::gsm_heart_beat, gsm_power_l},
    {event::gsm_reboot, gsm_reboot},
};

constexpr ata_state_table<gsm_modem> gsm_idle_state = {
    {event::timed_out, gsm_module_disconnect},
    {event::gsm_disconnect, gsm_module_disconnect},
    {event::gsm_heart_beat, gsm_heart_beat},
    // From the parser and the channel
    {event::gsm_in_call, gsm_in_call},
    {event::gsm_idle, gsm_out_call}, // the ringing was over before the first status poll
    {event::gsm_dial, gsm_dial_out},
    {event::gsm_model, gsm_set_module},
};

constexpr ata_state_table<gsm_modem> gsm_dialing_state = {
    {event::gsm_disconnect, gsm_module_disconnect},
    {event::gsm_out_call, gsm_out_call2},
    {event::gsm_status_check, gsm_calling_status_check},
};

constexpr ata_state_table<gsm_modem> gsm_pre_incall_state = {
    {event::gsm_disconnect, gsm_module_disconnect},
    {event::gsm_out_call, gsm_out_call},
    {event::gsm_idle, gsm_out_call2},
    {event::gsm_answer, gsm_answer},
};

constexpr ata_state_table<gsm_modem> gsm_incall_state = {
    {event::gsm_disconnect, gsm_module_disconnect},
    {event::gsm_out_call, gsm_drop_call},
    {event::gsm_answer, gsm_answer},
    {event::gsm_status_check, gsm_status_check},
};

} // namespace

std::unique_ptr<gsm_modem> gsm_init(gsm_module& module)
{
    auto modem = std::make_unique<gsm_modem>(module);
    load_atcmd_set(*modem);
    ata_state_machine_init(*modem);

    modem->power_pin = number_or(getsyscfg("GSM_POWER"), default_power_pin, detect_base);
    modem->power_key_pin = number_or(getsyscfg("GSM_PW"), default_power_key_pin, detect_base);
    drive(*modem, modem->power_pin, level_high);
    drive(*modem, modem->power_key_pin, level_low);

    modem->reregister_timer = create_timer(reregister_limit, {*modem, gsm_module_reboot});
    gsm_create_setup_timers(*modem);
    at_queue_start(*modem);
    gsm_start_line_setup(*modem);
    setsyscfg("GSM_MODULE", "");
    gsm_push_command3(*modem, at_index::model);
    enter_init(*modem, first_word_timeout, event::gsm_power_high);
    return modem;
}

int emit_event_to_gsm(gsm_modem& modem, const ata_event& event)
{
    return ata_emit_event(modem, event);
}

} // namespace gw::portwarden
