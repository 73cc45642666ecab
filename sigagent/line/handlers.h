// The handlers of the line's state tables, named on_<state>_<event>. One that returns non-zero
// refuses the transition. Where a handler does just what another does, it is a second name for it.
#pragma once

#include "sigagent/line/line.h"

namespace gw::sigagent {

// On hook, registration and dialling: handlers_idle.cpp.
int line_pass(line& l); // only lets the transition happen
int on_idle_lue_hook_on(line& l);
int on_idle_lne_disconnect(line& l);
int on_idle_lne_refresh(line& l);
int on_idle_lue_logout(line& l);
int on_idle_lue_retrieve(line& l);
int on_idle_error_lue_hook_on(line& l);
int on_idle_error_lne_connect(line& l);
int on_idle_error_lne_auth(line& l);
int on_idle_error_lne_reauth(line& l);
int on_idle_error_lne_errid(line& l);
int on_logout_lue_login(line& l);
int on_dial_lue_hook_off(line& l);
int on_dial_lue_input(line& l);
int on_dial_lue_hold(line& l);
int on_dial_lue_transfer(line& l);
int on_dial_lne_disconnect(line& l);
int on_dial_lne_retrieve(line& l);
int on_dial_error_lne_connect(line& l);
inline constexpr auto& on_idle_lne_connect = on_idle_error_lne_connect;
inline constexpr auto& on_registry_fail = line_pass;
inline constexpr auto& on_hw_fail = line_pass;
inline constexpr auto& on_dial_lue_hook_flash = on_dial_lue_hold;
inline constexpr auto& on_dial_lne_refresh = on_idle_lne_refresh;
inline constexpr auto& on_dial_error_lue_hook_off = on_dial_lue_hook_off;

// The phone rings: handlers_incoming.cpp.
int on_idle_lne_call_in(line& l);
int on_dial_lne_call_in(line& l);
int on_idle_lne_retrieve(line& l);
int on_idle_lne_local_ring(line& l);
int on_ringing_lue_hook_on(line& l);
int on_ringing_lue_hook_off(line& l);
int on_ringing_lue_dnd(line& l);
int on_ringing_lne_call_end(line& l);
int on_ringing_noresponse_timeout(line& l);
int on_ringing_noanswer_forward(line& l);
int on_ringing_call_in(line& l);
int on_retrieving_lue_hook_on(line& l);
int on_retrieving_noresponse_timeout(line& l);
int on_local_ringing_lue_hook_on(line& l);
int on_local_ringing_lne_call_end(line& l);
inline constexpr auto& on_retrieving_lue_hook_off = on_ringing_lue_hook_off;
inline constexpr auto& on_retrieving_lne_call_end = on_ringing_lne_call_end;

// From our INVITE to its answer, and the pause after a call: handlers_outgoing.cpp.
int on_dialing_lue_hook_off(line& l);
int on_dialing_lue_hook_flash(line& l);
int on_dialing_lue_transfer(line& l);
int on_dialing_lne_timeout(line& l);
int on_dialing_lne_remote_busy(line& l);
int on_dialing_lne_remote_ringing(line& l);
int on_dialing_lne_remote_in_prog(line& l);
int on_dialing_lne_remote_answer(line& l);
int on_dialing_lne_held(line& l);
int on_remote_ringing_lue_hook_off(line& l);
int on_remote_ringing_lne_remote_answer(line& l);
int on_remote_ringing_lne_remote_busy(line& l);
int on_remote_in_prog_lne_remote_answer(line& l);
int on_remote_in_prog_lne_timeout(line& l);
int on_remote_in_prog_lne_remote_busy(line& l);
int on_call_end_lne_local_timeout(line& l);
int on_call_end_lue_hook_flash(line& l);
inline constexpr auto& on_remote_ringing_lne_timeout = on_dialing_lne_timeout;
inline constexpr auto& on_remote_ringing_lue_hook_flash = on_dialing_lue_hook_flash;
inline constexpr auto& on_remote_ringing_lue_transfer = on_dialing_lue_transfer;
inline constexpr auto& on_remote_ringing_lne_remote_in_prog = on_dialing_lne_remote_in_prog;
inline constexpr auto& on_remote_ringing_lue_held = on_dialing_lne_held;
inline constexpr auto& on_remote_in_prog_lue_hook_off = on_remote_ringing_lue_hook_off;
inline constexpr auto& on_remote_in_prog_lue_hook_flash = on_dialing_lue_hook_flash;
inline constexpr auto& on_remote_in_prog_lue_transfer = on_dialing_lue_transfer;
inline constexpr auto& on_remote_busy_lue_hook_off = on_call_end_lne_local_timeout;
inline constexpr auto& on_remote_busy_lne_disconnect = line_pass;
inline constexpr auto& on_remote_busy_lne_local_timeout = on_call_end_lne_local_timeout;
inline constexpr auto& on_remote_busy_lue_hook_flash = on_dialing_lue_hook_flash;
inline constexpr auto& on_remote_busy_lue_transfer = on_dialing_lue_transfer;
inline constexpr auto& on_call_end_lue_hook_off = on_call_end_lne_local_timeout;
inline constexpr auto& on_call_end_lne_disconnect = line_pass;
inline constexpr auto& on_call_end_lue_retrieve = on_dial_lue_hold;
inline constexpr auto& on_call_end_lne_retrieve = on_dial_lne_retrieve;

// Talking, and the dispatch keys: handlers_connected.cpp.
int on_connected_lue_hook_off(line& l);
int on_connected_lue_input(line& l);
int on_connected_lne_call_end(line& l);
int on_connected_retrieve_fail(line& l);
int on_connected_lne_refresh(line& l);
int on_connected_lne_gen_indication_tone(line& l);
int on_connected_lue_t38(line& l);
int on_connected_dispatching_keep_hold(line& l);
int on_connected_dispatching_keep_reject(line& l);
int on_connected_dispatching_keep_wait(line& l);
int on_connected_dispatching_drop_answer(line& l);
int on_connected_dispatching_hold_answer(line& l);

// Hold, from either side: handlers_hold.cpp.
int on_connected_lue_hold(line& l);
int on_connected_lue_hook_flash(line& l);
int on_connected_lne_held(line& l);
int on_holding_lue_hold(line& l);
int on_holding_lue_hook_flash(line& l);
int on_holding_lue_input(line& l);
int on_holding_lne_refresh(line& l);
int on_holding_lne_retrieve(line& l);
int mode5_on_holding_lne_refresh(line& l);
int mode5_on_holding_lne_retrieve(line& l);
int on_held_lue_hook_off(line& l);
int on_held_lne_retrieve(line& l);
int on_held_lne_call_end(line& l);
inline constexpr auto& on_holding_lne_held = on_connected_lne_held;
inline constexpr auto& on_holding_lue_hook_off = on_dial_lue_hook_off;
inline constexpr auto& on_holding_lne_call_end = on_connected_lne_call_end;
inline constexpr auto& on_held_lue_hook_flash = on_dialing_lue_hook_flash;
inline constexpr auto& on_held_lne_refresh = on_idle_lne_refresh;

// Transfer and conference: handlers_transfer.cpp.
int on_connected_lue_transfer(line& l);
int on_ct_dial_lue_hook_off(line& l);
int on_ct_dial_lue_input(line& l);
int on_ct_dial_lue_transfer(line& l);
int on_ct_waiting_lue_hook_off(line& l);
int on_ct_waiting_lne_ct_wt_timeout(line& l);
void offer_blind_transfer(line& l);
int on_connected_lue_local_conf(line& l);
int on_local_conf_lue_hook_off(line& l);
int on_local_conf_lne_call_end(line& l);
int on_local_conf_lne_refresh(line& l);

// What only the operating modes do: handlers_modes.cpp.
int on_mode1_ct_dial_lue_input(line& l);
int on_mode2_dial_lue_input(line& l);
int on_mode2_dialing_lue_hook_off(line& l);
int on_mode2_connected_lue_transfer(line& l);
int on_mode2_connected_lue_conf(line& l);
int on_mode2_on_held_lne_remote_busy(line& l);
int on_mode2_conf_waiting_lne_success(line& l);
int on_mode2_conf_waiting_lne_fail(line& l);
int on_mode3_connected_lue_transfer(line& l);
int on_mode4_connected_lue_hook_flash(line& l);
int on_mode4_refer_lue_input(line& l);
int mode4_on_connected_lne_retrieve(line& l);
int mode4_on_idle_in_held_lne_call_in(line& l);
int mode5_on_dial_lue_input(line& l);
int mode5_on_ct_dial_lue_input(line& l);
int mode5_on_ct_waiting_lue_hook_off(line& l);
int mode5_on_connected_lue_hold(line& l);
int mode5_on_connected_lue_hook_flash(line& l);
int lne_invite_fail(line& l);
inline constexpr auto& on_mode3_connected_lue_transfer_ex = on_connected_lue_transfer;
inline constexpr auto& mode5_on_dial_lne_invite_fail = lne_invite_fail;
inline constexpr auto& mode5_on_holding_lne_invite_fail = lne_invite_fail;
inline constexpr auto& mode5_on_dialing_lue_blind_transfer = mode5_on_ct_waiting_lue_hook_off;
inline constexpr auto& mode5_on_remote_ringing_lue_blind_transfer =
    mode5_on_ct_waiting_lue_hook_off;
inline constexpr auto& mode5_on_remote_in_prog_lue_blind_transfer =
    mode5_on_ct_waiting_lue_hook_off;
inline constexpr auto& mode5_on_connected_lne_remote_busy = on_dialing_lne_remote_busy;
inline constexpr auto& mode5_on_holding_lne_remote_busy = on_dialing_lne_remote_busy;

} // namespace gw::sigagent
