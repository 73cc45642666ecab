// Bringing in a third party: the user's side of a transfer, and the local conference.
#include "common/text.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/media.h"

namespace gw::sigagent {
namespace {

call* conference_partner(const line& l)
{
    call* first = klist_first(l.pending_calls);
    return first && first->substate == pending_substate::conference ? first : nullptr;
}

int go_on_with_current_call(line& l)
{
    if (!l.cur_call)
        return 0;
    l.cur_call->substate = pending_substate::none;
    const party left{.number = call_get_user_name(*l.cur_call), .duration = line_party(l).duration};
    line_ui_cmd(l, left.callstate());
    return 0;
}

} // namespace

int on_connected_lue_transfer(line& l)
{
    if (line_speaks(l, ui_dialect::oldui) || line_hold_call(l) != 0)
        return -1;
    // The call to transfer is always the first pending one.
    klist_push(l.pending_calls, klist_pop_back(l.pending_calls));
    l.transfer_flag = transfer_mark::armed;
    line_tell(l, {.standard = {"LED:ON", "dial", "dl"}, .newui = "reason: transfer\n"});
    return 0;
}

int on_ct_dial_lue_hook_off(line& l)
{
    l.transfer_flag = transfer_mark::none;
    return on_dial_lue_hook_off(l);
}

void offer_blind_transfer(line& l)
{
    line_tell(l, {.standard = {"ss", "display HANGUP FOR BLNDXFR"},
                  .newui = "message: HANGUP FOR BLIND TRANSFER\n"});
    line_arm(l, line_ct_waiting_timeout, blind_transfer_time);
}

int on_ct_dial_lue_input(line& l)
{
    l.transfer_number = trim(l.input);
    line_take_number(l);
    offer_blind_transfer(l);
    return 0;
}

int on_ct_dial_lue_transfer(line& l)
{
    return line_speaks(l, ui_dialect::oldui) ? -1 : on_dialing_lue_transfer(l);
}

int on_ct_waiting_lue_hook_off(line& l)
{
    if (l.pending_calls.empty()) {
        line_ui_cmd(l, "idle");
        line_show_pending_call(l);
        return 0;
    }
    line_blind_transfer(l);
    line_tell_idle(l);
    l.transfer_flag = transfer_mark::none;
    return 0;
}

int on_ct_waiting_lne_ct_wt_timeout(line& l)
{
    if (l.cur_call)
        return -1;
    line_cut_number(l);
    return line_place_call(l);
}

int on_connected_lue_local_conf(line& l)
{
    call* current = l.cur_call.get();
    call* other = klist_first(l.pending_calls);
    if (!current || current->substate == pending_substate::conference || !other ||
        other->substate == pending_substate::waiting)
        return -1;
    // The conference switches the current call off first, and a gateway refuses it for a channel
    // without a device of its own: a conference that fails leaves the current call as it was.
    if (phone_enable_media_conf(current) != 0) {
        phone_enable_media(current);
        return -1;
    }
    if (phone_reinvite(other, reinvite_kind::conference) != 0) {
        phone_enable_media(current);
        return FAIL_WITH("reinvite failed!");
    }

    current->substate = other->substate = pending_substate::conference;
    line_ui_cmd(l, "CONF(" + call_get_user_name(*current) + "," + call_get_user_name(*other) + ")");
    return 0;
}

int on_local_conf_lue_hook_off(line& l)
{
    line_tell_record(l, cdr_kind::finished);
    phone_bye(l.cur_call.get());
    if (call* partner = conference_partner(l)) {
        line_make_current(l, call_take(*partner));
        line_tell_hung_up(l, cdr_kind::finished);
        phone_bye(partner);
    }
    return 0;
}

int on_local_conf_lne_call_end(line& l)
{
    call* partner = conference_partner(l);
    if (!partner)
        return FAIL_WITH("something very wrong!");
    line_tell_record(l, cdr_kind::finished);
    l.cur_call = call_take(*partner);
    return go_on_with_current_call(l);
}

int on_local_conf_lne_refresh(line& l)
{
    return conference_partner(l) ? -1 : go_on_with_current_call(l);
}

} // namespace gw::sigagent
