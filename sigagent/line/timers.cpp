#include "sigagent/line/timers.h"

#include "sigagent/app.h"
#include "sigagent/runtime/log.h"

namespace gw::sigagent {
namespace {

int feed(line& l, line_event event)
{
    line_event_in(l, event);
    line_settle(l);
    return timer_done;
}

void keep_only_in(line& l, int (*timer)(line&), std::initializer_list<line_state> states)
{
    if (std::find(states.begin(), states.end(), l.state) == states.end())
        ktimer_reset(timers_of(l), timer, l);
}

} // namespace

int line_hook_off_timer(line& l)
{
    return feed(l, lue_hook_off);
}

int line_hook_on_timer(line& l)
{
    return feed(l, lue_hook_on);
}

int line_hook_flash_timer(line& l)
{
    return feed(l, lue_hook_flash);
}

int line_call_end_timeout_timer(line& l)
{
    return feed(l, lne_local_timeout);
}

int lne_indication_tone_timer(line& l)
{
    return feed(l, lne_local_timeout);
}

int line_incoming_call_noresponse_timeout(line& l)
{
    LOG("incoming call no response!");
    return feed(l, lne_local_timeout);
}

int line_incoming_call_noanswer_forward(line& l)
{
    return feed(l, lne_noanswer_forward);
}

int lne_caller_drop_call_timer(line& l)
{
    return feed(l, lne_caller_drop);
}

int line_ct_waiting_timeout(line& l)
{
    return feed(l, lne_ct_wt_timeout);
}

int line_transfer_ex_timer(line& l)
{
    return feed(l, lue_transfer_ex);
}

void line_arm(line& l, int (*timer)(line&), std::chrono::milliseconds delay)
{
    ktimer_restart(timers_of(l), delay, timer, l);
}

void line_arm_no_answer(line& l)
{
    line_arm(l, line_incoming_call_noresponse_timeout, settings_of(l).unanswer_exp);
}

int line_emulate_flash(line& l)
{
    line_arm(l, line_hook_off_timer, 0ms);
    line_arm(l, line_hook_on_timer, 0ms);
    return 0;
}

void line_cancel_stale_timers(line& l)
{
    using enum line_state;
    keep_only_in(l, line_call_end_timeout_timer, {remote_busy, call_end});
    keep_only_in(l, lne_indication_tone_timer, {connected});
    keep_only_in(l, line_incoming_call_noresponse_timeout, {ringing, retrieving, local_ringing});
    keep_only_in(l, line_incoming_call_noanswer_forward, {ringing});
    keep_only_in(l, lne_caller_drop_call_timer, {remote_ringing, remote_in_prog});
    keep_only_in(l, line_ct_waiting_timeout, {ct_waiting, dialing});
}

} // namespace gw::sigagent
