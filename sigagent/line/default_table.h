// The default state table of a line: for each state, what an event does and where it leads. An
// event without a row is dropped.
#pragma once

#include "sigagent/line/handlers.h"
#include "sigagent/runtime/state.h"

namespace gw::sigagent::line_tables {

using enum line_state;

// clang-format off
inline constexpr state_op<line> idle_state_op_array[] = {
    {lue_hook_on,       on_idle_lue_hook_on,    dial},
    {lne_disconnect,    on_idle_lne_disconnect, idle_error},
    {lne_call_in,       on_idle_lne_call_in,    ringing},
    {lne_refresh,       on_idle_lne_refresh,    idle},
    {lne_local_ring,    on_idle_lne_local_ring, local_ringing},
    {lne_connect,       on_idle_lne_connect,    idle},
    {lue_logout,        on_idle_lue_logout,     logout},
    {lne_retrieve,      on_idle_lne_retrieve,   retrieving},
    {lue_retrieve,      on_idle_lue_retrieve,   connected},
    {lne_registry_fail, on_registry_fail,       registry_failed},
    {lue_hw_fail,       on_hw_fail,             hw_fail},
};

inline constexpr state_op<line> idle_error_state_op_array[] = {
    {lue_hook_on,       on_idle_error_lue_hook_on, dial_error},
    {lne_connect,       on_idle_error_lne_connect, idle},
    {lne_call_in,       on_idle_lne_call_in,       ringing},
    {lne_auth,          on_idle_error_lne_auth,    idle_error},
    {lne_reauth,        on_idle_error_lne_reauth,  idle_error},
    {lne_errid,         on_idle_error_lne_errid,   idle_error},
    {lne_registry_fail, on_registry_fail,          registry_failed},
    {lue_hw_fail,       on_hw_fail,                hw_fail},
};

inline constexpr state_op<line> dial_state_op_array[] = {
    {lue_hook_off,   on_dial_lue_hook_off,   idle},
    {lue_input,      on_dial_lue_input,      dialing},
    {lne_disconnect, on_dial_lne_disconnect, dial_error},
    {lue_hold,       on_dial_lue_hold,       connected},
    {lue_hook_flash, on_dial_lue_hook_flash, connected},
    {lue_retrieve,   on_dial_lue_hook_flash, connected},
    {lue_transfer,   on_dial_lue_transfer,   ct_dial},
    {lne_refresh,    on_dial_lne_refresh,    dial},
    {lne_retrieve,   on_dial_lne_retrieve,   connected},
    {lne_call_in,    on_dial_lne_call_in,    ringing},
};

inline constexpr state_op<line> dial_error_state_op_array[] = {
    {lue_input,    on_dial_lue_input,          dialing},
    {lue_hook_off, on_dial_error_lue_hook_off, idle_error},
    {lne_connect,  on_dial_error_lne_connect,  dial},
};

inline constexpr state_op<line> dialing_state_op_array[] = {
    {lue_hook_off,       on_dialing_lue_hook_off,       idle},
    {lne_timeout,        on_dialing_lne_timeout,        call_end},
    {lne_remote_busy,    on_dialing_lne_remote_busy,    remote_busy},
    {lne_remote_ringing, on_dialing_lne_remote_ringing, remote_ringing},
    {lne_remote_in_prog, on_dialing_lne_remote_in_prog, remote_in_prog},
    {lne_remote_answer,  on_dialing_lne_remote_answer,  connected},
    {lne_held,           on_dialing_lne_held,           held_on_dialing},
    {lue_hook_flash,     on_dialing_lue_hook_flash,     dialing},
    {lue_transfer,       on_dialing_lue_transfer,       connected},
};

inline constexpr state_op<line> remote_busy_state_op_array[] = {
    {lue_hook_off,      on_remote_busy_lue_hook_off,      idle},
    {lne_disconnect,    on_remote_busy_lne_disconnect,    dial_error},
    {lne_local_timeout, on_remote_busy_lne_local_timeout, idle},
    {lue_hook_flash,    on_remote_busy_lue_hook_flash,    remote_busy},
    {lue_transfer,      on_remote_busy_lue_transfer,      connected},
    {lue_retrieve,      on_call_end_lue_retrieve,         connected},
};

inline constexpr state_op<line> remote_ringing_state_op_array[] = {
    {lue_hook_off,       on_remote_ringing_lue_hook_off,       idle},
    {lne_remote_answer,  on_remote_ringing_lne_remote_answer,  connected},
    {lne_timeout,        on_remote_ringing_lne_timeout,        call_end},
    {lne_caller_drop,    on_remote_ringing_lne_timeout,        call_end},
    {lne_remote_busy,    on_remote_ringing_lne_remote_busy,    remote_busy},
    {lue_hook_flash,     on_remote_ringing_lue_hook_flash,     remote_ringing},
    {lue_transfer,       on_remote_ringing_lue_transfer,       connected},
    {lne_remote_in_prog, on_remote_ringing_lne_remote_in_prog, remote_in_prog},
    {lne_held,           on_remote_ringing_lue_held,           held_on_remote_ringing},
};

inline constexpr state_op<line> remote_in_prog_state_op_array[] = {
    {lue_hook_off,      on_remote_in_prog_lue_hook_off,      idle},
    {lne_remote_answer, on_remote_in_prog_lne_remote_answer, connected},
    {lne_timeout,       on_remote_in_prog_lne_timeout,       call_end},
    {lne_caller_drop,   on_remote_in_prog_lne_timeout,       call_end},
    {lne_remote_busy,   on_remote_in_prog_lne_remote_busy,   remote_busy},
    {lue_hook_flash,    on_remote_in_prog_lue_hook_flash,    remote_in_prog},
    {lue_input,         on_connected_lue_input,              remote_in_prog},
    {lue_transfer,      on_remote_in_prog_lue_transfer,      connected},
};

inline constexpr state_op<line> connected_state_op_array[] = {
    {lue_hook_off,             on_connected_lue_hook_off,            idle},
    {lue_input,                on_connected_lue_input,               connected},
    {lne_call_end,             on_connected_lne_call_end,            call_end},
    {lne_retrieve_fail,        on_connected_retrieve_fail,           call_end},
    {lue_hold,                 on_connected_lue_hold,                holding},
    {lue_hook_flash,           on_connected_lue_hook_flash,          dial},
    {lue_retrieve,             on_connected_lue_hook_flash,          dial},
    {lue_transfer,             on_connected_lue_transfer,            ct_dial},
    {lne_held,                 on_connected_lne_held,                held},
    {lne_refresh,              on_connected_lne_refresh,             connected},
    {lue_conf,                 on_connected_lue_local_conf,          local_conf},
    {lne_local_timeout,        on_connected_lne_gen_indication_tone, connected},
    {lue_t38,                  on_connected_lue_t38,                 connected},
    {lne_reinvite_fail,        on_connected_retrieve_fail,           call_end},
    {lue_dispatch_keep_hold,   on_connected_dispatching_keep_hold,   connected},
    {lue_dispatch_keep_reject, on_connected_dispatching_keep_reject, connected},
    {lue_dispatch_keep_wait,   on_connected_dispatching_keep_wait,   connected},
    {lue_dispatch_drop_answer, on_connected_dispatching_drop_answer, connected},
    {lue_dispatch_hold_answer, on_connected_dispatching_hold_answer, connected},
};

inline constexpr state_op<line> call_end_state_op_array[] = {
    {lue_hook_off,      on_call_end_lue_hook_off,      idle},
    {lne_disconnect,    on_call_end_lne_disconnect,    dial_error},
    {lne_local_timeout, on_call_end_lne_local_timeout, idle},
    {lue_hook_flash,    on_call_end_lue_hook_flash,    connected},
    {lue_retrieve,      on_call_end_lue_retrieve,      connected},
    {lne_retrieve,      on_call_end_lne_retrieve,      connected},
};

inline constexpr state_op<line> ringing_state_op_array[] = {
    {lue_hook_on,          on_ringing_lue_hook_on,        connected},
    {lne_call_end,         on_ringing_lne_call_end,       idle},
    {lue_hook_off,         on_ringing_lue_hook_off,       idle},
    {lue_dnd,              on_ringing_lue_dnd,            idle},
    {lne_local_timeout,    on_ringing_noresponse_timeout, idle},
    {lne_noanswer_forward, on_ringing_noanswer_forward,   idle},
    {lne_refresh,          on_ringing_call_in,            ringing},
};

inline constexpr state_op<line> retrieving_state_op_array[] = {
    {lue_hook_on,       on_retrieving_lue_hook_on,        connected},
    {lne_call_end,      on_retrieving_lne_call_end,       idle},
    {lue_hook_off,      on_retrieving_lue_hook_off,       idle},
    {lne_local_timeout, on_retrieving_noresponse_timeout, idle},
};

inline constexpr state_op<line> holding_state_op_array[] = {
    {lue_hold,       on_holding_lue_hold,       connected},
    {lne_held,       on_holding_lne_held,       held},
    {lue_hook_off,   on_holding_lue_hook_off,   idle},
    {lue_hook_flash, on_holding_lue_hook_flash, dial},
    {lne_call_end,   on_holding_lne_call_end,   call_end},
    {lne_refresh,    on_holding_lne_refresh,    call_end},
    {lne_retrieve,   on_holding_lne_retrieve,   connected},
    {lue_input,      on_holding_lue_input,      dialing},
};

inline constexpr state_op<line> held_state_op_array[] = {
    {lue_hook_off,   on_held_lue_hook_off,   idle},
    {lne_retrieve,   on_held_lne_retrieve,   connected},
    {lne_call_end,   on_held_lne_call_end,   call_end},
    {lue_hook_flash, on_held_lue_hook_flash, held},
    {lne_refresh,    on_held_lne_refresh,    held},
};

inline constexpr state_op<line> held_on_dialing_state_op_array[] = {
    {lue_hook_off, on_held_lue_hook_off,         idle},
    {lne_retrieve, on_dialing_lne_remote_answer, connected},
    {lne_call_end, on_held_lne_call_end,         call_end},
};

inline constexpr state_op<line> held_on_remote_ringing_state_op_array[] = {
    {lue_hook_off, on_held_lue_hook_off,         idle},
    {lne_retrieve, on_dialing_lne_remote_answer, connected},
    {lne_call_end, on_held_lne_call_end,         call_end},
};

inline constexpr state_op<line> ct_dial_state_op_array[] = {
    {lue_hook_off, on_ct_dial_lue_hook_off, idle},
    {lue_input,    on_ct_dial_lue_input,    ct_waiting},
    {lue_transfer, on_ct_dial_lue_transfer, connected},
};

inline constexpr state_op<line> ct_waiting_state_op_array[] = {
    {lue_hook_off,      on_ct_waiting_lue_hook_off,      idle},
    {lne_ct_wt_timeout, on_ct_waiting_lne_ct_wt_timeout, dialing},
};

inline constexpr state_op<line> local_ringing_state_op_array[] = {
    {lue_hook_on,       on_local_ringing_lue_hook_on,     connected},
    {lne_call_end,      on_local_ringing_lne_call_end,    idle},
    {lne_local_timeout, on_retrieving_noresponse_timeout, idle},
};

inline constexpr state_op<line> local_conf_state_op_array[] = {
    {lue_hook_off, on_local_conf_lue_hook_off, idle},
    {lne_call_end, on_local_conf_lne_call_end, connected},
    {lne_refresh,  on_local_conf_lne_refresh,  connected},
};

inline constexpr state_op<line> logout_state_op_array[] = {
    {lue_login, on_logout_lue_login, idle_error},
};

inline constexpr state_op<line> hw_fail_state_op_array[] = {
    {lue_hook_on, on_idle_error_lue_hook_on, dial_error},
    {lue_hw_ok,   on_hw_fail,                idle},
};

inline constexpr state_entry<line> default_line_state_entry[] = {
    {idle,                   idle_state_op_array},
    {idle_error,             idle_error_state_op_array},
    {dial,                   dial_state_op_array},
    {dial_error,             dial_error_state_op_array},
    {dialing,                dialing_state_op_array},
    {remote_busy,            remote_busy_state_op_array},
    {remote_ringing,         remote_ringing_state_op_array},
    {remote_in_prog,         remote_in_prog_state_op_array},
    {connected,              connected_state_op_array},
    {call_end,               call_end_state_op_array},
    {ringing,                ringing_state_op_array},
    {retrieving,             retrieving_state_op_array},
    {holding,                holding_state_op_array},
    {held,                   held_state_op_array},
    {held_on_dialing,        held_on_dialing_state_op_array},
    {held_on_remote_ringing, held_on_remote_ringing_state_op_array},
    {ct_dial,                ct_dial_state_op_array},
    {ct_waiting,             ct_waiting_state_op_array},
    {local_ringing,          local_ringing_state_op_array},
    {local_conf,             local_conf_state_op_array},
    {logout,                 logout_state_op_array},
    {hw_fail,                hw_fail_state_op_array},
};
// clang-format on

} // namespace gw::sigagent::line_tables
