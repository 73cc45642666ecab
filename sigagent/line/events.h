// The states and events of a line, and of a transfer session.
#pragma once

namespace gw::sigagent {

enum class line_state {
    idle = 0,
    idle_in_held = 1, // mode 4
    idle_error = 2,   // on hook, not registered
    dial = 3,
    dial_error = 4,
    dialing = 5,
    remote_busy = 6,
    remote_ringing = 7,
    remote_in_prog = 8,
    connected = 9,
    call_end = 10,
    ringing = 11,
    holding = 12, // we hold the call
    held = 13,    // the far end holds it
    ct_dial = 14,
    ct_waiting = 15,
    conf_waiting = 16,  // mode 2
    local_ringing = 17, // a transfer failed, and the phone rings to give the call back
    local_conf = 18,
    logout = 19,
    refer = 20, // mode 4
    retrieving = 21,
    start_in_progress = 22, // mode 2
    registry_failed = 23,   // mode 2
    held_on_dialing = 24,
    held_on_remote_ringing = 25,
    hw_fail = 26,
};

// lue events come from the user, lne events from the network or the line's own timers.
enum line_event {
    lue_hook_on = 0,  // the handset is lifted
    lue_hook_off = 1, // the handset is put down
    lue_hook_flash = 2,
    lue_hold = 3,
    lue_transfer = 4,
    lue_transfer_ex = 5,
    lue_blind_transfer = 6,
    lue_input = 7,
    lue_conf = 8,
    lue_login = 10,
    lue_logout = 11,
    lue_t38 = 12,
    lue_dispatch_keep_hold = 13,
    lue_dispatch_keep_reject = 14,
    lue_dispatch_keep_wait = 15,
    lue_dispatch_drop_answer = 16,
    lue_dispatch_hold_answer = 17,
    lue_retrieve = 18,
    lue_dnd = 19,
    lue_hw_fail = 20,
    lue_hw_ok = 21,
    lne_timeout = 22,
    lne_refresh = 23, // the set of pending calls changed
    lne_connect = 24, // the group is registered
    lne_disconnect = 25,
    lne_call_in = 26,
    lne_call_end = 27,
    lne_remote_busy = 28,
    lne_remote_ringing = 31,
    lne_remote_in_prog = 32,
    lne_remote_answer = 33,
    lne_held = 36,
    lne_retrieve = 38,
    lne_retrieve_fail = 39,
    lne_reinvite_fail = 40,
    lne_ct_wt_timeout = 41,
    lne_local_ring = 42,
    lne_local_timeout = 43,
    lne_conf_success = 44,
    lne_conf_fail = 45,
    lne_auth = 46,
    lne_reauth = 47,
    lne_errid = 48,
    lne_invite_rejected = 49,
    lne_caller_drop = 50,
    lne_registry_fail = 51,
    lne_noanswer_forward = 52,
};

enum class ct_state {
    done = 1,
    ct_waiting_refer_response = 2,
    ct_waiting_notify = 3,
    ct_remote_ringing = 5,
    ct_connecting = 6,
};

enum ct_event {
    cte_refer_ok = 0,
    cte_refer_failed = 1,
    cte_remote_ringing = 2,
    cte_remote_busy = 3,
    cte_remote_answer = 4,
    cte_first_call_end = 5,
    cte_second_call_end = 6,
    cte_notify_ok = 7,
    cte_notify_failed = 8,
};

} // namespace gw::sigagent
