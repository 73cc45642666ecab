#include "sigagent/line/arrival.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/ua/call_ops.h"

namespace gw::sigagent {
namespace {

void make_current(call_ptr c)
{
    line& l = c->line;
    if (l.alias && c->contact)
        l.alias->cur_contact = c->contact.get();
    line_make_current(l, std::move(c));
}

bool may_wait(const call& c)
{
    const settings& config = settings_of(c);
    if (config.gi_pending_lbc && c.contact)
        return c.contact->use_count <= config.gi_max_pending_call;
    // The limit counts the current call too.
    return std::cmp_less(c.line.pending_calls.size() + 1, config.gi_max_pending_call);
}

bool is_held_by_far_end(line_state state)
{
    return state == line_state::held || state == line_state::held_on_dialing ||
           state == line_state::held_on_remote_ringing;
}

void replace_current(call& old, call_ptr replacement)
{
    line& l = old.line;
    const call_phase reached = old.phase;
    phone_bye(&old);
    make_current(std::move(replacement));
    // Nobody has taken up a call that only rang, so its replacement rings in its place rather than
    // be answered into the talk group unattended.
    if (reached == call_phase::offered || line_answer_call(l.cur_call.get()) != 0)
        return;
    if (reached == call_phase::calling)
        line_event_in(l, lne_remote_answer);
    else if (is_held_by_far_end(l.state))
        line_event_in(l, lne_retrieve);
}

void replace_pending(call& old, call_ptr replacement)
{
    line& l = old.line;
    call& c = *replacement;
    const pending_substate substate = old.substate;
    // The order of the list decides which call a key takes.
    line_add_waiting_call(l, std::move(replacement));
    auto& calls = l.pending_calls.items;
    calls.splice(klist_search_ex_base(l.pending_calls, old, call_simple_cmp), calls,
                 std::prev(calls.end()));
    phone_bye(&old);

    if (substate == pending_substate::waiting || line_answer_call(&c) != 0)
        return;
    c.substate = substate;
    if (substate == pending_substate::conference)
        phone_enable_media_conf(&c);
    else
        phone_disable_media(&c);
}

} // namespace

void line_ring(call_ptr c)
{
    line& l = c->line;
    const kref<call> offered{c.get()};
    make_current(std::move(c));
    if (line_event_in(l, lne_call_in) != 0)
        phone_bye(offered.get());
    line_settle(l);
}

int line_let_wait(call_ptr c)
{
    if (!may_wait(*c))
        return -1;
    line& l = c->line;
    const call& waiting = *c;
    line_add_waiting_call(l, std::move(c));
    if (settings_of(l).gi_dispatch && waiting.alias)
        line_ui_cmd(l,
                    format("PEND%d%s", waiting.alias->id - 1, call_get_user_name(waiting).c_str()));
    else
        line_event_in(l, lne_refresh);
    return 0;
}

void line_replace_call(call& old, call_ptr replacement)
{
    line& l = old.line;
    if (call_is_current(old))
        replace_current(old, std::move(replacement));
    else
        replace_pending(old, std::move(replacement));
    line_event_in(l, lne_refresh);
    line_settle(l);
}

} // namespace gw::sigagent
