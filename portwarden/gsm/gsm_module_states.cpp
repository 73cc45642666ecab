// The call states of the GSM channel: the passwords, dialling, and who talks.
#include "portwarden/gsm/gsm_module.h"
#include "portwarden/log.h"
#include "portwarden/vox_link.h"

namespace gw::portwarden {
namespace {

using state_table = ata_state_table<gsm_module>;

constexpr std::string_view state_name = "GSM MODULE STATE";
constexpr auto key_timeout = 15s;
constexpr auto password_prompt_delay = 1200ms;
constexpr auto wrong_password_prompt_delay = 500ms;
constexpr auto wrong_password_hang_up_delay = 2s;
constexpr auto command_pause = 2s;
constexpr std::string_view hang_up_command = "**";

extern const state_table gsm_module_idle_state;
extern const state_table gsm_module_out_auth_state;
extern const state_table gsm_module_dialing_state;
extern const state_table gsm_module_in_auth_state;
extern const state_table gsm_module_auth_failed_state;
extern const state_table gsm_module_incall_inactive_state;
extern const state_table gsm_module_incall_active_state;
extern const state_table gsm_module_outcall_active_state;
extern const state_table gsm_module_outcall_inactive_state;

// The two states of a call: while the group talks to the GSM party, and while it does not.
struct call_states {
    const state_table& active;
    const state_table& inactive;
};
constexpr call_states incoming_call{gsm_module_incall_active_state,
                                    gsm_module_incall_inactive_state};
constexpr call_states outgoing_call{gsm_module_outcall_active_state,
                                    gsm_module_outcall_inactive_state};

bool is_in(const gsm_module& module, call_states call)
{
    return ata_in_state(module, call.active) || ata_in_state(module, call.inactive);
}

int enter(gsm_module& module, const state_table& table)
{
    return _ata_load_state(module, state_name, table);
}

int await_key(gsm_module& module, const state_table& table,
              std::chrono::milliseconds timeout = key_timeout)
{
    return _ata_load_state(module, state_name, table, timeout, input_rule::keep);
}

int follow_group(gsm_module& module, call_states call, bool group_talks)
{
    // If the GSM party had the floor, it has lost it: to another member, or with the group told
    // that nobody talks. Its next "*" is a new turn.
    module.input_active = false;
    if (!group_talks) {
        stop_timer(*module.talk_timer);
        emit_event_to_vox(module, opt_pause);
        return enter(module, call.inactive);
    }
    start_timer(*module.talk_timer, timer_once);
    emit_event_to_vox(module, opt_write);
    return enter(module, call.active);
}

int gsm_hang_up(gsm_module& module)
{
    stop_timer(*module.talk_timer);
    // A password prompt still to come, or an address being spoken, would go on into the channel
    // that the next call's audio takes.
    dsp_stop_music(module.player);
    dtmf_detect_close(module.detector); // it hears only A-law, which the next call may not use
    give_back_floor(module); // first: a radio that still transmits would miss the indication
    ata_emit_event(module.led, event::hook_down);
    emit_event_to_vox(module, opt_stop);
    emit_event_to_gsm(*module.modem, event::gsm_out_call);
    if (talk_group_member* port = std::exchange(module.dialing_port, nullptr))
        port->receive(event::gsm_drop);
    return gsm_module_enter_idle(module);
}

// An incoming call

int gsm_connected(gsm_module& module)
{
    gen_tone(module.player, tone_call_started);
    dtmf_detect_close(module.detector);
    return follow_group(module, incoming_call, find_obj_with_ptt_in_active(module));
}

int gsm_incoming(gsm_module& module)
{
    ata_emit_event(module.led, event::hook_up);
    emit_event_to_gsm(*module.modem, event::gsm_answer);
    module.incoming = false;
    if (!gsm_in_auth_passwd())
        return gsm_connected(module);

    dtmf_detect_open(module.detector);
    ivr(module.player, "/usr/au/passwd", play_mode::once, password_prompt_delay);
    return await_key(module, gsm_module_in_auth_state);
}

int dtmf_key_press_in_gsm_module_auth(gsm_module& module, char key)
{
    dsp_stop_music(module.player);
    if (!gsm_in_auth_passwd())
        return gsm_connected(module);
    LOG_TRACE("key=%s", log_mask);
    ata_append_input(module, key);
    handle_star_cmd(module, module.input);
    return await_key(module, gsm_module_in_auth_state);
}

int pound_key_press_in_gsm_module_auth(gsm_module& module)
{
    dsp_stop_music(module.player);
    LOG_TRACE("Pound key pressing");
    const config_value password = gsm_in_auth_passwd();
    if (!password || module.input == *password)
        return gsm_connected(module);

    dtmf_detect_close(module.detector);
    ivr(module.player, "/usr/au/wrong_pw", play_mode::once, wrong_password_prompt_delay);
    return _ata_load_state(module, state_name, gsm_module_auth_failed_state,
                           wrong_password_hang_up_delay, input_rule::clear, event::auth_fail);
}

int gsm_in_call_key(gsm_module& module, char key)
{
    if (key == '*')
        report_floor(module, floor_word::active);
    else if (key == '#')
        report_floor(module, floor_word::inactive);
    return 0;
}

int gsm_in_call_ptt_out(gsm_module& module, floor_word word)
{
    return follow_group(module, incoming_call, word == floor_word::active);
}

int gsm_in_call_active_timeout(gsm_module& module)
{
    return follow_group(module, incoming_call, false);
}

// An outgoing call

int gsm_idle_ptt_key(gsm_module& module, char key)
{
    if (!gsm_out_auth_passwd())
        return 0;
    ata_append_input(module, key);
    return await_key(module, gsm_module_out_auth_state);
}

int gsm_dial_timeout(gsm_module& module)
{
    emit_event_to_vox(module, opt_stop);
    return gsm_module_enter_idle(module);
}

// Whatever else cuts dialling short ends it in the same way.
constexpr auto abandon_dialing = gsm_dial_timeout;

int gsm_dial_ptt_out(gsm_module& module, floor_word word)
{
    if (word == floor_word::inactive)
        return abandon_dialing(module);
    emit_event_to_vox(module, opt_pause);
    return 0;
}

int dtmf_key_press_in_gsm_module_out_auth(gsm_module& module, char key)
{
    LOG_TRACE("key=%s", log_mask);
    ata_append_input(module, key);
    return await_key(module, gsm_module_out_auth_state);
}

int pound_key_press_in_gsm_module_out_auth(gsm_module& module)
{
    LOG_TRACE("Pound key pressing");
    if (module.input != gsm_out_auth_passwd())
        return abandon_dialing(module);
    // The permission ends when the user lets go of the key. If none is down, time must end it.
    return _ata_load_state(module, state_name, gsm_module_dialing_state,
                           find_ptt_in_active(module.group) ? no_timeout : key_timeout);
}

// The radios of the group may also be keying the broadcast switch's codes.
std::string dialled_number(const gsm_module& module)
{
    return mask_if(group_awaits_secret(module.group), module.input);
}

int gsm_dialing(gsm_module& module, char key)
{
    ata_append_input(module, key);
    LOG_TRACE("dialing: %s", dialled_number(module).c_str());
    return await_key(module, gsm_module_dialing_state);
}

int gsm_dialout(gsm_module& module)
{
    if (module.input.empty())
        return abandon_dialing(module);
    LOG_TRACE("dialout: %s", dialled_number(module).c_str());
    module.dialing_port = find_ptt_in_active(module.group);
    if (module.dialing_port)
        module.dialing_port->receive(event::gsm_dialed);
    // A modem that is restarting, or being rung, does not dial, and would never end this call.
    if (emit_event_to_gsm(*module.modem, event::gsm_dial(module.input)) == event_not_handled)
        return gsm_hang_up(module);
    return follow_group(module, outgoing_call, find_obj_with_ptt_in_active(module));
}

int gsm_out_call_ptt_out(gsm_module& module, floor_word word)
{
    return follow_group(module, outgoing_call, word == floor_word::active);
}

int gsm_out_call_active_timeout(gsm_module& module)
{
    return follow_group(module, outgoing_call, false);
}

int gsm_module_dtmf_key_pressing(gsm_module& module, char key)
{
    LOG_CHECK_POINT();
    ata_append_input(module, key);
    return await_key(module, gsm_module_outcall_active_state, command_pause);
}

int gsm_module_cmd_matching(gsm_module& module)
{
    LOG_TRACE("input=%s", mask_if(group_awaits_secret(module.group), module.input).c_str());
    return module.input == hang_up_command ? gsm_hang_up(module)
                                           : enter(module, gsm_module_outcall_active_state);
}

int gsm_ptt_in(gsm_module& module, floor_word word)
{
    report_floor(module, word);
    return 0;
}

constexpr state_table gsm_module_idle_state = {
    {event::gsm_incoming, gsm_incoming},
    {event::radio_key.digit, gsm_idle_ptt_key},
    {event::radio_key.star, gsm_idle_ptt_key},
};

constexpr state_table gsm_module_out_auth_state = {
    {event::timed_out, gsm_dial_timeout},
    {event::radio_key.digit, dtmf_key_press_in_gsm_module_out_auth},
    {event::radio_key.star, dtmf_key_press_in_gsm_module_out_auth},
    {event::radio_key.pound, pound_key_press_in_gsm_module_out_auth},
    {event::ptt_out, gsm_dial_ptt_out},
};

constexpr state_table gsm_module_dialing_state = {
    {event::radio_key.digit, gsm_dialing},
    {event::radio_key.star, gsm_dialing},
    {event::radio_key.pound, gsm_dialout},
    // The user gives up
    {event::timed_out, gsm_dial_timeout},
    {event::ptt_out, gsm_dial_ptt_out},
};

constexpr state_table gsm_module_in_auth_state = {
    {event::timed_out, gsm_hang_up},
    {event::gsm_key.digit, dtmf_key_press_in_gsm_module_auth},
    {event::gsm_key.star, dtmf_key_press_in_gsm_module_auth},
    {event::gsm_key.pound, pound_key_press_in_gsm_module_auth},
    {event::gsm_drop_call, gsm_hang_up},
};

// The caller hears that the password was wrong. No key buys another guess.
constexpr state_table gsm_module_auth_failed_state = {
    {event::gsm_drop_call, gsm_hang_up},
    {event::auth_fail, gsm_hang_up},
};

constexpr state_table gsm_module_incall_inactive_state = {
    {event::gsm_drop_call, gsm_hang_up},
    // "*" takes the floor, and "#" gives it up
    {event::gsm_key.digit, gsm_in_call_key},
    {event::gsm_key.star, gsm_in_call_key},
    {event::gsm_key.pound, gsm_in_call_key},
    {event::ptt_out, gsm_in_call_ptt_out},
};

constexpr state_table gsm_module_incall_active_state = {
    {event::gsm_drop_call, gsm_hang_up},
    {event::ptt_out, gsm_in_call_ptt_out},
    {event::active_timed_out, gsm_in_call_active_timeout},
};

constexpr state_table gsm_module_outcall_active_state = {
    {event::gsm_drop_call, gsm_hang_up},
    {event::ptt_out, gsm_out_call_ptt_out},
    {event::radio_key.digit, gsm_module_dtmf_key_pressing},
    {event::radio_key.star, gsm_module_dtmf_key_pressing},
    {event::radio_key.pound, gsm_module_dtmf_key_pressing},
    {event::timed_out, gsm_module_cmd_matching},
    {event::active_timed_out, gsm_out_call_active_timeout},
};

constexpr state_table gsm_module_outcall_inactive_state = {
    {event::gsm_drop_call, gsm_hang_up},
    {event::ptt_out, gsm_out_call_ptt_out},
    {event::ptt_in, gsm_ptt_in},
    {event::gsm_key.digit, gsm_in_call_key},
    {event::gsm_key.star, gsm_in_call_key},
    {event::gsm_key.pound, gsm_in_call_key},
};

} // namespace

int gsm_module_enter_idle(gsm_module& module)
{
    return _ata_load_state(module, "GSM MODULE IDLE STATE", gsm_module_idle_state);
}

bool gsm_module_is_connected(const gsm_module& module)
{
    return is_in(module, incoming_call) || is_in(module, outgoing_call);
}

// Even while an incoming call makes the channel deaf to it: the radio user cannot know that.
bool gsm_module_awaits_password(gsm_module& module)
{
    const bool accepted =
        ata_in_state(module, gsm_module_dialing_state) || is_in(module, outgoing_call);
    return !accepted && gsm_out_auth_passwd();
}

} // namespace gw::portwarden
