// An outgoing call from its INVITE to its answer, and the pause after a call that ended without the
// user.
#include "sigagent/app.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/media.h"

namespace gw::sigagent {
namespace {

bool is_fax(const call& c)
{
    return c.line.t38 && c.t38_pending;
}

void start_audio(call& c)
{
    phone_init_media(&c, codec_source::remote_sdp);
}

void start_media(call& c)
{
    if (is_fax(c))
        phone_init_t38_media(&c, codec_source::remote_sdp, t38_role::offered);
    else
        start_audio(c);
}

// The answer may name another address or codec than the early media did.
void restart_media(call& c)
{
    phone_disable_media(&c);
    if (is_fax(c))
        phone_set_t38_channel_info(&c, t38_role::offered);
    else
        phone_set_channel_info(&c);
    phone_enable_media(&c);
}

int take_answer(line& l, void (*set_up_media)(call&))
{
    if (!l.cur_call)
        return -1;
    call& c = *l.cur_call;
    phone_ack(&c);
    set_up_media(c);
    c.early_media = false;
    c.start_time = wall_seconds();

    const party callee = line_party(l);
    line_tell(l, {.standard = {"ss", callee.callstate()}, .newui = callee.details() + "\n"});
    line_tell_pending(l);
    line_tell(l, {.standard = {"CONNECTED"}});
    report_used_alias_state(l, "USED", callee.number);
    return 0;
}

void arm_caller_drop(line& l)
{
    if (const auto limit = settings_of(l).gi_caller_drop_call_exp; limit != 0ms)
        line_arm(l, lne_caller_drop_call_timer, limit);
}

int give_up(line& l, std::vector<std::string> standard)
{
    line_tell(l, {.newui = "reason: TIME OUT\n"});
    line_tell_call_end(l, cdr_kind::unanswered, std::move(standard));
    phone_cancel(l.cur_call.get());
    line_arm(l, line_call_end_timeout_timer, call_end_time);
    return 0;
}

// Whoever reports the refusal releases the call afterwards.
int show_refusal(line& l, ui_texts texts, bool with_record = true)
{
    texts.oldui = {"REASON LINEBUSY", "hu"};
    line_tell(l, texts);
    if (with_record)
        line_tell_record(l, cdr_kind::unanswered);
    line_arm(l, line_call_end_timeout_timer, call_end_time);
    return 0;
}

// Hanging up on a consultation call that is not answered yet makes the transfer a blind one.
int cancel_and_transfer(line& l)
{
    phone_cancel(l.cur_call.get());
    if (l.transfer_flag != transfer_mark::armed)
        return 0;
    if (line_blind_transfer(l) == 0)
        line_show_pending_call(l);
    l.transfer_flag = transfer_mark::none;
    return 0;
}

} // namespace

int on_dialing_lne_remote_answer(line& l)
{
    return take_answer(l, start_audio);
}

int on_remote_ringing_lne_remote_answer(line& l)
{
    return take_answer(l, l.cur_call && l.cur_call->early_media ? restart_media : start_media);
}

int on_remote_in_prog_lne_remote_answer(line& l)
{
    return take_answer(l, restart_media);
}

int on_dialing_lne_held(line& l)
{
    phone_ack(l.cur_call.get());
    return 0;
}

int on_dialing_lne_remote_ringing(line& l)
{
    line_tell(l, {.standard = {"wt"}, .oldui = {"wt"}});
    arm_caller_drop(l);
    return 0;
}

int on_dialing_lne_remote_in_prog(line& l)
{
    if (!l.cur_call)
        return -1;
    if (!settings_of(l).gi_virtual_rb_tone) {
        l.cur_call->early_media = true;
        line_ui_cmd(l, "ss");
        start_audio(*l.cur_call);
    }
    arm_caller_drop(l);
    return 0;
}

int on_dialing_lne_timeout(line& l)
{
    return give_up(l, {"display CALL END", "bz"});
}

int on_remote_in_prog_lne_timeout(line& l)
{
    return give_up(l, {"bz", "display CALL END"});
}

int on_dialing_lne_remote_busy(line& l)
{
    const std::string why = line_busy_text(l);
    const bool with_record = line_speaks(l, ui_dialect::newui) || !line_get_user_name(l).empty();
    return show_refusal(l, {.standard = {"display " + why, "bz"}, .newui = why + "\n"},
                        with_record);
}

int on_remote_ringing_lne_remote_busy(line& l)
{
    const std::string why = line_busy_text(l);
    return show_refusal(l, {.standard = {"bz", "display " + why}, .newui = "reason: " + why});
}

int on_remote_in_prog_lne_remote_busy(line& l)
{
    on_remote_ringing_lne_remote_busy(l);
    line_tell(l, {.newui = l.ui_text + "\n"});
    return 0;
}

int on_dialing_lue_hook_off(line& l)
{
    if (line_speaks(l, ui_dialect::standard))
        line_tell_idle(l);
    line_tell_record(l, cdr_kind::unanswered);
    return cancel_and_transfer(l);
}

int on_remote_ringing_lue_hook_off(line& l)
{
    line_tell_hung_up(l, cdr_kind::unanswered);
    return cancel_and_transfer(l);
}

int on_dialing_lue_hook_flash(line& l)
{
    return line_emulate_flash(l);
}

// The user abandons the consultation call, and gets the held one back.
int on_dialing_lue_transfer(line& l)
{
    if (l.transfer_flag != transfer_mark::armed)
        return FAIL_WITH("not in transfer mode!");
    if (l.pending_calls.empty())
        return FAIL_WITH("no pending call!");
    phone_cancel(l.cur_call.get());
    l.transfer_flag = transfer_mark::none;
    return line_take_over(l, klist_first(l.pending_calls));
}

int on_call_end_lne_local_timeout(line& l)
{
    line_tell_idle(l);
    return 0;
}

int on_call_end_lue_hook_flash(line& l)
{
    if (on_dial_lue_hold(l) == 0)
        return 0;
    line_emulate_flash(l);
    return -1;
}

} // namespace gw::sigagent
