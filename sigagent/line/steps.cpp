#include "sigagent/line/steps.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/tell.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/call_ops.h"

namespace gw::sigagent {
namespace {

// A caller that vanishes without a CANCEL would hold its place and its media session for ever.
int waiting_call_timeout(call& c)
{
    line& l = c.line;
    if (call_is_pending(c) && call_awaits_answer(c)) {
        LOG("incoming call no response!");
        line_refuse_call(&c, SIP_REQUEST_TIME_OUT);
        line_event_in(l, lne_refresh);
    }
    return timer_done;
}

} // namespace

void line_make_current(line& l, call_ptr c)
{
    if (l.cur_call)
        line_park_call(l, std::move(l.cur_call));
    l.cur_call = std::move(c);
}

void line_add_waiting_call(line& l, call_ptr c)
{
    c->substate = pending_substate::waiting;
    ktimer_restart(timers_of(l), settings_of(l).unanswer_exp, waiting_call_timeout, *c);
    klist_push_back(l.pending_calls, std::move(c));
}

void line_park_call(line& l, call_ptr c)
{
    if (call_awaits_answer(*c))
        return line_add_waiting_call(l, std::move(c));
    c->substate = pending_substate::held;
    klist_push_back(l.pending_calls, std::move(c));
}

int line_answer_call(call* c)
{
    if (phone_connect(c) != 0) {
        line_refuse_call(c, SIP_INTERNAL_SERVER_ERROR);
        return -1;
    }
    c->start_time = wall_seconds();
    ktimer_reset(timers_of(*c), waiting_call_timeout, *c);
    return 0;
}

int line_resume_call(call* c)
{
    if (!c)
        return -1;
    if (call_awaits_answer(*c)) {
        if (line_answer_call(c) != 0)
            return -1;
    } else if (c->substate == pending_substate::held) {
        if (phone_reinvite(c, reinvite_kind::retrieve) != 0)
            return FAIL_WITH("reinvite failed!");
    }
    c->substate = pending_substate::none;
    return 0;
}

int line_take_over(line& l, call* c, std::vector<std::string> first)
{
    const kref<call> taken{c};
    if (line_resume_call(c) != 0) {
        if (taken)
            klist_push(l.pending_calls, call_take(*taken));
        return -1;
    }
    line_make_current(l, call_take(*c));
    line_tell(l, {.standard = std::move(first)});
    line_tell_call(l);
    return 0;
}

int line_hold_call(line& l)
{
    if (phone_reinvite(l.cur_call.get(), reinvite_kind::hold) != 0)
        return FAIL_WITH("reinvite failed!");
    line_park_call(l, std::move(l.cur_call));
    return 0;
}

void line_refuse_call(call* c, int status)
{
    phone_unanswer(c, status);
    phone_bye(c);
}

contact* line_chosen_contact(const line& l)
{
    if (!settings_of(l).gi_mul_svr)
        return l.alias ? alias_get_contact_by_id(*l.alias, l.retrieve_index - 1) : nullptr;
    const alias* account = group_get_alias_by_id(l.group, l.retrieve_index + 1);
    return account ? klist_first(account->contacts) : nullptr;
}

call* line_selected_call(line& l)
{
    call* selected = klist_search_ex(l.pending_calls, l.select_callid, line_search_replaces);
    if (selected)
        l.select_callid.clear();
    return selected;
}

void line_cut_number(line& l)
{
    const settings& config = settings_of(l);
    if (!config.gi_pound_key_as_digit && !config.multi_account() && l.dial_number.size() > 1)
        l.dial_number = l.dial_number.substr(0, l.dial_number.rfind('#'));
}

void line_take_number(line& l)
{
    l.dial_number = trim(l.input);
    line_cut_number(l);
}

void line_tell_connecting(line& l)
{
    line_tell(l, {.standard = {"ss", "display CONNECTING " + l.dial_number},
                  .newui = "number: " + l.dial_number + "\n"});
}

int line_place_call(line& l)
{
    const int result = phone_invite(l, l.dial_number);
    if (result < 0) {
        const std::string why = result == no_usable_account ? "NOT REGISTERED" : "LINE ERROR";
        line_tell(l, {.standard = {"ss", "display " + why, "bz"}});
        return -1;
    }
    line_tell_connecting(l);
    return 0;
}

int line_blind_transfer(line& l)
{
    if (phone_refer(klist_first(l.pending_calls), l.dial_number) != 0)
        return -1;
    ct_session_follow_refer(klist_pop(l.pending_calls), nullptr, true);
    return 0;
}

bool line_can_transfer_attended(const line& l)
{
    return !l.pending_calls.empty() && l.cur_call && l.cur_call->dialog;
}

void line_attended_transfer(line& l, const std::string& target)
{
    const std::string replaces = replaces_value(*l.cur_call->dialog);
    const bool sent = phone_refer(klist_first(l.pending_calls), target, replaces) == 0;
    ct_session_follow_refer(klist_pop(l.pending_calls), std::move(l.cur_call), sent);
    l.transfer_flag = transfer_mark::none;
}

std::string replaces_value(const osip_dialog_t& dialog)
{
    const std::string value = format("%s;to-tag=%s;from-tag=%s", or_empty(dialog.call_id),
                                     or_empty(dialog.remote_tag), or_empty(dialog.local_tag));
    const osip_ptr<char> escaped{__osip_uri_escape_nonascii_and_nondef(value.c_str(), "-.")};
    return or_empty(escaped.get());
}

} // namespace gw::sigagent
