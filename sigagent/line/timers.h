// A line's timers. Each feeds the line one event, and ends when the line leaves the states that it
// is meant for, so none can fire into a later call.
#pragma once

#include "sigagent/line/line.h"

namespace gw::sigagent {

// How long a line shows that its call is over before it goes idle by itself.
inline constexpr std::chrono::milliseconds call_end_time = 30s;
// How long the user has to hang up after the digits of a transfer, to make it a blind one.
inline constexpr std::chrono::milliseconds blind_transfer_time = 2s;
inline constexpr std::chrono::milliseconds indication_tone_delay = 500ms;

int line_hook_off_timer(line& l);
int line_hook_on_timer(line& l);
int line_hook_flash_timer(line& l);
int line_call_end_timeout_timer(line& l);
int lne_indication_tone_timer(line& l);
int line_incoming_call_noresponse_timeout(line& l);
int line_incoming_call_noanswer_forward(line& l);
int lne_caller_drop_call_timer(line& l);
int line_ct_waiting_timeout(line& l);
int line_transfer_ex_timer(line& l);

// Starts the timer afresh.
void line_arm(line& l, int (*timer)(line&), std::chrono::milliseconds delay);
void line_arm_no_answer(line& l);

// Hangs up and lifts the handset again: the call ends, and the user hears dial tone.
int line_emulate_flash(line& l);

// Cancels the timers that the line's state has no use for.
void line_cancel_stale_timers(line& l);

} // namespace gw::sigagent
