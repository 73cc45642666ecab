// The handlers that only operating modes 1 to 5 use.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/media.h"

namespace gw::sigagent {
namespace {

int hold_within_limit(line& l)
{
    if (std::cmp_equal(l.pending_calls.size() + 1, settings_of(l).gi_max_pending_call))
        return FAIL_WITH("disable retrieve");
    return line_hold_call(l);
}

} // namespace

int on_mode1_ct_dial_lue_input(line& l)
{
    l.dial_number = trim(l.input);
    return on_ct_waiting_lue_hook_off(l);
}

int on_mode2_dial_lue_input(line& l)
{
    line_take_number(l);
    if (l.pending_calls.empty()) {
        phone_invite(l, l.dial_number);
        line_tell_connecting(l);
    } else {
        offer_blind_transfer(l);
    }
    return 0;
}

int on_mode2_dialing_lue_hook_off(line& l)
{
    if (l.pending_calls.empty())
        line_tell_hung_up(l, cdr_kind::unanswered);
    else if (line_blind_transfer(l) == 0)
        line_show_pending_call(l);
    phone_cancel(l.cur_call.get());
    return 0;
}

int on_mode2_connected_lue_transfer(line& l)
{
    if (!line_can_transfer_attended(l))
        return -1;
    line_tell(l, {.standard = {"idle"}});
    line_show_pending_call(l);
    line_attended_transfer(l, l.dial_number);
    return 0;
}

// The server mixes the conference: the current call is REFERred to a bridge of ours there.
int on_mode2_connected_lue_conf(line& l)
{
    const call* other = klist_first(l.pending_calls);
    if (!other || !other->dialog)
        return -1;
    const std::string bridge = "conf_" + user_of(other->dialog->local_uri);
    if (phone_refer(l.cur_call.get(), bridge, replaces_value(*other->dialog)) != 0)
        return FAIL_WITH("refer error!");
    l.transfer_flag = transfer_mark::conference_refer;
    return 0;
}

int on_mode2_on_held_lne_remote_busy(line& l)
{
    line_tell_all(l, {"ss", "display " + line_busy_text(l), "bz"});
    if (!line_get_user_name(l).empty())
        line_ui_cmd(l, unanswered_record(l));
    line_arm(l, line_call_end_timeout_timer, call_end_time);
    return 0;
}

int on_mode2_conf_waiting_lne_success(line&)
{
    LOG("conference accepted");
    return 0;
}

int on_mode2_conf_waiting_lne_fail(line&)
{
    LOG("conference refused");
    return 0;
}

int on_mode3_connected_lue_transfer(line& l)
{
    if (!l.pending_calls.empty())
        return on_mode2_connected_lue_transfer(l);
    // This row leads to IDLE, so the other outcome needs an event of its own.
    line_arm(l, line_transfer_ex_timer, 0ms);
    return -1;
}

int on_mode4_connected_lue_hook_flash(line& l)
{
    phone_flashhook(l);
    return 0;
}

int on_mode4_refer_lue_input(line& l)
{
    line_take_number(l);
    phone_refer(l.cur_call.get(), l.dial_number, {}, phone_of(l).proxy);
    line_tell(l, {.standard = {"ss", "display REFERING"}});
    return 0;
}

int mode4_on_connected_lne_retrieve(line& l)
{
    if (l.transfer_flag == transfer_mark::armed && !l.pending_calls.empty())
        return on_mode2_connected_lue_transfer(l);
    return phone_bye(l.cur_call.get());
}

int mode4_on_idle_in_held_lne_call_in(line& l)
{
    return line_answer_call(l.cur_call.get());
}

int mode5_on_dial_lue_input(line& l)
{
    line_take_number(l);
    phone_invite(l, l.dial_number);
    if (l.pending_calls.empty())
        line_tell(l, {.standard = {"ss", "display CONNECTING " + l.dial_number},
                      .newui_bare = {"CONNECTING\nreason: call\n"}});
    else
        line_tell_all(l, {"ss", "display PRESS 'Esc' FOR UNATTENDED TRANSFER"});
    return 0;
}

int mode5_on_ct_dial_lue_input(line& l)
{
    line_take_number(l);
    if (on_ct_waiting_lne_ct_wt_timeout(l) != 0)
        return -1;
    line_tell(l, {.standard = {"ss", "display HANGUP FOR BLNDXFR"},
                  .newui_bare = {"TRANSFERING\nmessage: HANGUP FOR BLIND TRANSFER\n"}});
    return 0;
}

int mode5_on_ct_waiting_lue_hook_off(line& l)
{
    if (l.pending_calls.empty()) {
        const std::string record = unanswered_record(l);
        phone_cancel(l.cur_call.get());
        line_tell_all(l, {"ss", "idle"});
        line_show_pending_call(l);
        line_ui_cmd(l, record);
        return 0;
    }
    phone_bye(klist_first(l.pending_calls));
    phone_cancel(l.cur_call.get());
    line_tell_idle(l);
    l.transfer_flag = transfer_mark::none;
    return 0;
}

int mode5_on_connected_lue_hold(line& l)
{
    if (hold_within_limit(l) != 0)
        return -1;
    line_tell(l, {.standard = {"LED:ON", "display HOLDING", "ss"},
                  .newui_bare = {"IDLE\nreason: hold\n"}});
    return 0;
}

int mode5_on_connected_lue_hook_flash(line& l)
{
    if (hold_within_limit(l) != 0)
        return -1;
    if (std::cmp_equal(l.pending_calls.size(), settings_of(l).gi_max_pending_call))
        line_arm(l, line_hook_flash_timer, 0ms);
    else
        line_tell(l,
                  {.standard = {"LED:ON", "dial", "dl"}, .newui_bare = {"DIAL\nreason: hold\n"}});
    return 0;
}

// The far end refused to be held, so the call goes on. Without one the line stays where it is.
int lne_invite_fail(line& l)
{
    call* c = klist_first(l.pending_calls);
    if (!c || call_awaits_answer(*c))
        return FAIL_WITH("Cann't find pending call");
    c->substate = pending_substate::none;
    line_make_current(l, call_take(*c));
    phone_enable_media(c);

    const party other = line_party(l);
    line_tell(l, {.standard = {other.callstate()}});
    report_used_alias_state(l, "USED", other.number);
    return 0;
}

} // namespace gw::sigagent
