// Calls on hold: HOLDING when the user holds the call, HELD when the far end does.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/search.h"

namespace gw::sigagent {
namespace {

// Whether the key that the user pressed stands for a call other than the one just held.
bool key_names_other_call(const line& l, const contact& number, const call& just_held)
{
    const bool has_other =
        number.use_count > 1 || (number.use_count == 1 && &number != just_held.contact.get());
    return has_other && (!settings_of(l).gi_cs_phone || !l.select_callid.empty());
}

// The flash that follows, in DIAL, takes the other call.
int swap_calls(line& l)
{
    line_arm(l, line_hook_flash_timer, 0ms);
    return 0;
}

// Any change of the pending list is reported to HOLDING, but only a call that ended concerns it.
// That call is current while `tell` reports it.
int finish_ended_call(line& l, void (*tell)(line&))
{
    call* ended = klist_search_ex(
        l.pending_calls, [](const call& c) { return c.phase == call_phase::ended ? 0 : 1; });
    if (!ended)
        return -1;
    line_make_current(l, call_take(*ended));
    tell(l);
    line_arm(l, line_call_end_timeout_timer, call_end_time);
    l.cur_call.reset();
    return 0;
}

void tell_call_end(line& l)
{
    line_tell_call_end(l, cdr_kind::finished);
}

void tell_call_end_bare(line& l)
{
    const party other = line_party(l);
    const bool incoming = call_is_incoming(*l.cur_call);
    const std::string record =
        build_cdr_1(l, incoming ? "I" : "O", other.number, other.name, other.start, other.duration);
    const std::string bare_record =
        format("CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %lld\nduration: %lld\n",
               incoming ? "IN" : "OUT", other.number.c_str(), other.name.c_str(),
               static_cast<long long>(other.start.time_since_epoch().count()),
               static_cast<long long>(other.duration.count()));
    line_tell(l, {.standard = {"bz", "display CALL END", record},
                  .oldui = {"REASON CALLEND", "hu"},
                  .newui_bare = {"CALLEND\n", bare_record}});
}

} // namespace

int on_connected_lue_hold(line& l)
{
    if (line_hold_call(l) != 0)
        return -1;
    line_tell(
        l, {.standard = {"LED:ON", "display HOLDING", "ss"}, .newui = "number: " + l.dial_number});
    return 0;
}

int on_connected_lue_hook_flash(line& l)
{
    if (line_hold_call(l) != 0)
        return -1;

    const settings& config = settings_of(l);
    call& just_held = *klist_last(l.pending_calls);
    if (config.gi_pending_lbc && l.retrieve_index != 0) {
        const contact* number = line_chosen_contact(l);
        if (!number) {
            line_make_current(l, call_take(just_held));
            line_resume_call(&just_held);
            return -1;
        }
        if (key_names_other_call(l, *number, just_held))
            return swap_calls(l);
    } else if (std::cmp_equal(l.pending_calls.size(), config.gi_max_pending_call)) {
        return swap_calls(l);
    }

    line_tell(l, {.standard = {"LED:ON", "dial", "dl"}, .newui = "reason: hold\n"});
    if (config.multi_account())
        line_show_pending_call(l);
    return 0;
}

int on_connected_lne_held(line& l)
{
    phone_disable_media(l.cur_call.get());
    if (settings_of(l).gi_lc_music_on_hold)
        line_tell(l, {.standard = {"music"}});
    line_ui_cmd(l, "held");
    return 0;
}

int on_holding_lue_hold(line& l)
{
    return line_speaks(l, ui_dialect::oldui) ? -1 : line_take_over(l, klist_last(l.pending_calls));
}

int on_holding_lue_hook_flash(line& l)
{
    if (line_speaks(l, ui_dialect::oldui))
        return -1;
    line_tell(l, {.standard = {"dial", "dl"}, .newui = "reason: hold\n"});
    return 0;
}

int on_holding_lue_input(line& l)
{
    return settings_of(l).gi_dial_on_hold ? on_dial_lue_input(l) : -1;
}

int on_holding_lne_refresh(line& l)
{
    return finish_ended_call(l, tell_call_end);
}

int mode5_on_holding_lne_refresh(line& l)
{
    return finish_ended_call(l, tell_call_end_bare);
}

// Our hold has switched the channel off, so the far end that takes the call back must be heard
// again, in mode 5 too.
int on_holding_lne_retrieve(line& l)
{
    const party other = line_party(l);
    line_ui_cmd(l, "ss");
    line_tell(l, {.standard = {other.callstate()},
                  .newui_bare = {"CONNECTED\nreason: retrieve\n" + other.details() + "\n"}});
    report_used_alias_state(l, "USED", other.number);
    phone_enable_media(l.cur_call.get());
    return 0;
}

int mode5_on_holding_lne_retrieve(line& l)
{
    return on_holding_lne_retrieve(l);
}

int on_held_lue_hook_off(line& l)
{
    line_tell_hung_up(l, cdr_kind::finished);
    call* c = line_user_call(l);
    ct_session* session = c ? phone_search_ct_session_by_call(phone_of(l), *c) : nullptr;
    if (session) {
        session->user_left = true;
        ct_session_event(*session, cte_first_call_end);
    } else {
        phone_bye(c);
    }
    return 0;
}

int on_held_lne_retrieve(line& l)
{
    line_tell(l, {.standard = {"ss"}, .newui = line_party(l).details() + "\n"});
    phone_enable_media(l.cur_call.get());
    line_ui_cmd(l, "retrieved");
    line_show_pending_call(l);
    return 0;
}

int on_held_lne_call_end(line& l)
{
    on_connected_lne_call_end(l);
    line_arm(l, line_call_end_timeout_timer, call_end_time);
    return 0;
}

} // namespace gw::sigagent
