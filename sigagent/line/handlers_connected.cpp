// A call that is up, and the dispatch keys that decide about a second one.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/call_ops.h"

namespace gw::sigagent {
namespace {

// Time for the caller's ACK, which must come before our re-INVITE.
constexpr auto dispatch_hold_delay = 100ms;

call* call_to_dispatch(const line& l)
{
    if (l.pending_calls.empty())
        LOG("No pending call");
    return klist_first(l.pending_calls);
}

// Holds the call that a dispatch key has just answered, unless the user has taken it meanwhile.
int dispatching_holding(call& c)
{
    if (c.substate != pending_substate::waiting || call_is_current(c))
        return timer_done;
    if (phone_reinvite(&c, reinvite_kind::hold) != 0) {
        LOG("reinvite failed!");
        return timer_done;
    }
    c.substate = pending_substate::held;
    if (c.line.state == line_state::connected)
        on_connected_lne_refresh(c.line);
    return timer_done;
}

// A call that does not wait stays pending, and the line is left without a call.
int switch_to_waiting_call(line& l, call& c)
{
    if (c.substate != pending_substate::waiting || line_resume_call(&c) != 0)
        return 0;
    line_make_current(l, call_take(c));
    return on_connected_lne_refresh(l);
}

} // namespace

int on_connected_lue_hook_off(line& l)
{
    if (l.transfer_flag == transfer_mark::armed && line_can_transfer_attended(l)) {
        line_ui_cmd(l, "idle");
        line_show_pending_call(l);
        line_attended_transfer(l, l.transfer_number.empty() ? l.dial_number : l.transfer_number);
        return 0;
    }
    line_tell_hung_up(l, cdr_kind::finished);
    phone_bye(l.cur_call.get());
    return 0;
}

int on_connected_lue_input(line& l)
{
    l.dial_number = trim(l.input);
    phone_dtmf(l);
    return 0;
}

int on_connected_lne_call_end(line& l)
{
    line_tell_call_end(l, cdr_kind::finished);
    if (const auto auto_idle = settings_of(l).gi_auto_idle; auto_idle != 0ms)
        line_arm(l, line_call_end_timeout_timer, auto_idle);
    l.cur_call.reset();
    return 0;
}

int on_connected_retrieve_fail(line& l)
{
    line_tell_call_end(l, cdr_kind::finished, {"display CALL END"});
    line_tell(l, {.standard = {"bz"}});
    phone_bye(l.cur_call.get());
    return 0;
}

int on_connected_lne_refresh(line& l)
{
    line_tell_call(l, "");
    return 0;
}

int on_connected_lne_gen_indication_tone(line& l)
{
    line_ui_cmd(l, "tonef5");
    return 0;
}

int on_connected_lue_t38(line& l)
{
    if (l.t38 && phone_reinvite(l.cur_call.get(), reinvite_kind::t38) != 0)
        return FAIL_WITH("reinvite failed!");
    return 0;
}

int on_connected_dispatching_keep_hold(line& l)
{
    call* c = call_to_dispatch(l);
    if (!c)
        return -1;
    if (call_awaits_answer(*c) && line_answer_call(c) == 0)
        ktimer_set(timers_of(l), dispatch_hold_delay, dispatching_holding, *c);
    return 0;
}

int on_connected_dispatching_keep_reject(line& l)
{
    call* c = call_to_dispatch(l);
    if (!c)
        return -1;
    if (c->substate == pending_substate::waiting)
        phone_bye(c);
    return 0;
}

int on_connected_dispatching_keep_wait(line& l)
{
    return call_to_dispatch(l) ? on_connected_lne_refresh(l) : -1;
}

int on_connected_dispatching_drop_answer(line& l)
{
    if (!l.cur_call)
        return -1;
    phone_bye(l.cur_call.get());
    call* c = call_to_dispatch(l);
    return c ? switch_to_waiting_call(l, *c) : -1;
}

int on_connected_dispatching_hold_answer(line& l)
{
    call* c = call_to_dispatch(l);
    if (!c || line_hold_call(l) != 0)
        return -1;
    return switch_to_waiting_call(l, *c);
}

} // namespace gw::sigagent
