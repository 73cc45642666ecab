// A line that rings: for a new call, for one that the far end took off hold, or for one whose
// transfer failed.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/callback.h"

namespace gw::sigagent {
namespace {

constexpr size_t max_caller_text = 127;
constexpr int highest_status = 699;

std::string caller_identity(const line& l)
{
    const int id = get_line_id(l);
    const std::string caller = (id == -1 ? "" : format("#%d", id)) + line_get_user_name(l);
    return "ci(" + caller.substr(0, max_caller_text) + "," + line_get_display_name(l) + ")";
}

std::string ring_text(const line& l)
{
    std::string text = format("rg%d", l.ring_type);
    if (settings_of(l).gi_cs_phone)
        text += " " + ui_safe(call_id_of(*l.cur_call));
    return text;
}

bool forwards_unanswered_calls(const alias* account)
{
    return account && !account->forward_number.empty() &&
           (account->forward_type == forwarding::no_answer ||
            account->forward_type == forwarding::busy_or_no_answer);
}

void tell_ringing_ended(line& l)
{
    line_tell(l, {.standard = {"ss"}, .oldui = {"hu"}});
    line_tell_hung_up(l, cdr_kind::missed);
}

void tell_nobody_answered(line& l)
{
    line_ui_cmd(l, "ss");
    line_tell_idle(l);
}

int reject(line& l, int status)
{
    tell_ringing_ended(l);
    l.reject_code = 0;
    line_refuse_call(l.cur_call.get(), status);
    return 0;
}

// Anything but a refusal would leave the caller ringing, or talking to nobody.
bool is_refusal(int status)
{
    return status >= SIP_MULTIPLE_CHOICES && status <= highest_status;
}

} // namespace

int on_idle_lne_call_in(line& l)
{
    if (!l.cur_call)
        return -1;
    const settings& config = settings_of(l);
    call& c = *l.cur_call;
    l.transfer_flag = transfer_mark::none; // this caller is no consultation

    line_ui_cmd(l, caller_identity(l));
    if (config.gi_gateway != gateway_mode::off && c.called_number)
        line_ui_cmd(l, "fw" + ui_safe(*std::exchange(c.called_number, std::nullopt)));
    else if (call_wants_ring(c))
        line_ui_cmd(l, ring_text(l));

    if (forwards_unanswered_calls(l.alias))
        line_arm(l, line_incoming_call_noanswer_forward, config.unanswer_fw_exp);
    else
        line_arm_no_answer(l);
    return 0;
}

int on_dial_lne_call_in(line& l)
{
    if (!l.cur_call)
        return -1;
    l.transfer_flag = transfer_mark::none;
    line_tell(l, {.standard = {"idle", caller_identity(l), ring_text(l)}});
    line_arm_no_answer(l);
    return 0;
}

int on_idle_lne_retrieve(line& l)
{
    const party other = line_party(l);
    line_tell(l, {.standard = {"SCRI PICK UP TO RECONNECT " + other.number, "lchold"},
                  .newui = "number: " + other.number + "\nname: " + other.name + "\n"});
    line_arm_no_answer(l);
    return 0;
}

int on_idle_lne_local_ring(line& l)
{
    line_tell(l, {.standard = {"rg1", "display TRANSFER FAILED"}});
    line_arm_no_answer(l);
    return 0;
}

int on_ringing_lue_hook_on(line& l)
{
    if (call* selected = line_selected_call(l))
        line_make_current(l, call_take(*selected));
    if (line_resume_call(l.cur_call.get()) != 0)
        return -1;

    const party caller = line_party(l);
    line_tell_all(l, {"ss", "CONNECTED", caller.callstate()});
    line_show_pending_call(l);
    report_used_alias_state(l, "USED", caller.number);
    return 0;
}

int on_ringing_lue_hook_off(line& l)
{
    if (is_refusal(l.reject_code))
        return reject(l, l.reject_code);
    const bool gateway = settings_of(l).gi_gateway != gateway_mode::off;
    return reject(l, gateway ? SIP_SERVICE_UNAVAILABLE : SIP_BUSY_HERE);
}

int on_ringing_lue_dnd(line& l)
{
    return reject(l, SIP_TEMPORARILY_UNAVAILABLE);
}

int on_ringing_lne_call_end(line& l)
{
    tell_ringing_ended(l);
    l.cur_call.reset();
    return 0;
}

int on_ringing_noresponse_timeout(line& l)
{
    tell_nobody_answered(l);
    line_tell_record(l, cdr_kind::missed);
    if (settings_of(l).rings_before_refusing())
        phone_unanswer(l.cur_call.get(), SIP_RINGING);
    line_refuse_call(l.cur_call.get(), SIP_REQUEST_TIME_OUT);
    return 0;
}

int on_ringing_noanswer_forward(line& l)
{
    tell_nobody_answered(l);
    line_tell_record(l, cdr_kind::missed);

    call* c = l.cur_call.get();
    osip_transaction_t* invite = c && call_awaits_answer(*c) ? c->inv_trans.get() : nullptr;
    if (invite && l.alias && forward_process(*invite, *l.alias, *invite->orig_request) == 0)
        call_destroy(c);
    else
        line_refuse_call(c, SIP_REQUEST_TIME_OUT);
    return 0;
}

int on_ringing_call_in(line& l)
{
    const settings& config = settings_of(l);
    if (!config.gi_cs_phone)
        return 0;
    if (l.pending_calls.empty())
        line_ui_cmd(l, "LINEX NOPEND");
    else if (config.gi_pending_lbc)
        klist_do(l.pending_calls, l, show_pending_call);
    report_used_alias_state(l, "INCOMING", line_get_user_name(l));
    return 0;
}

int on_retrieving_lue_hook_on(line& l)
{
    const party other = line_party(l);
    line_tell(l, {.standard = {"dial", "ss", other.callstate()}, .newui = other.details()});
    line_tell_pending(l);
    report_used_alias_state(l, "USED", other.number);
    line_arm(l, lne_indication_tone_timer, indication_tone_delay);
    return 0;
}

int on_retrieving_noresponse_timeout(line& l)
{
    tell_nobody_answered(l);
    phone_bye(l.cur_call.get());
    return 0;
}

int on_local_ringing_lue_hook_on(line& l)
{
    return line_take_over(l, l.cur_call.get(), {"ss", "dial"});
}

int on_local_ringing_lne_call_end(line& l)
{
    line_tell(l, {.standard = {"ss"}, .oldui = {"hu"}});
    line_tell_idle(l);
    l.cur_call.reset();
    return 0;
}

} // namespace gw::sigagent
