// A line without a call: on hook, waiting for its registration, or giving dial tone.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/handlers.h"
#include "sigagent/line/steps.h"
#include "sigagent/line/tell.h"
#include "sigagent/line/timers.h"
#include "sigagent/ua/registration.h"

namespace gw::sigagent {
namespace {

int call_contact_cmp(const call& c, const contact* number)
{
    return c.contact.get() == number ? 0 : 1;
}

// The pending call that the user's key asks for.
call* call_to_take(line& l)
{
    const bool by_key = settings_of(l).gi_pending_lbc && l.retrieve_index != 0;
    const contact* number = by_key ? line_chosen_contact(l) : nullptr;
    if (!number)
        return klist_first(l.pending_calls);

    l.retrieve_index = 0;
    if (!l.select_callid.empty())
        return line_selected_call(l);
    return klist_search_ex(l.pending_calls, number, call_contact_cmp);
}

} // namespace

int line_pass(line&)
{
    return 0;
}

int on_idle_lue_hook_on(line& l)
{
    line_tell(l, {.standard = {"dial", "dl"}, .oldui = {"dl"}});
    return 0;
}

int on_idle_lne_disconnect(line& l)
{
    line_tell(l, {.standard = {"RSIP"}, .oldui = {"FAIL"}});
    return 0;
}

int on_idle_lne_refresh(line& l)
{
    line_show_pending_call(l);
    return 0;
}

int on_idle_lue_logout(line& l)
{
    for (alias& account : l.group.aliases)
        alias_unregister(account, timers_of(l));
    return 0;
}

int on_idle_lue_retrieve(line& l)
{
    line_ui_cmd(l, "dial");
    on_dial_lue_hold(l);
    return 0;
}

int on_idle_error_lue_hook_on(line& l)
{
    if (settings_of(l).gi_p2p != p2p_mode::off)
        return on_idle_lue_hook_on(l);
    line_tell(l, {.standard = {"idle", "bz"}, .oldui = {"hu"}, .newui = "reason: NOT LOGIN\n"});
    return 0;
}

int on_idle_error_lne_connect(line& l)
{
    const alias* registered = klist_search_ex(l.group.aliases, [](const alias& account) {
        return account.state == registration::registered ? 0 : 1;
    });
    line_tell(l, {.standard = {registered ? format("SVRD%d", registered->id) : "SVRD"},
                  .oldui = {"LOGIN"}});
    return 0;
}

int on_idle_error_lne_auth(line& l)
{
    line_tell(l, {.standard = {"AUTH"}});
    return 0;
}

int on_idle_error_lne_reauth(line& l)
{
    line_tell(l, {.standard = {"REAUTH"}});
    return 0;
}

int on_idle_error_lne_errid(line& l)
{
    line_tell(l, {.standard = {"ERRID"}});
    return 0;
}

int on_logout_lue_login(line& l)
{
    for (alias& account : l.group.aliases)
        alias_register(account, timers_of(l));
    line_ui_cmd(l, "login");
    return 0;
}

int on_dial_lue_hook_off(line& l)
{
    line_tell(l, {.standard = {"ss"}});
    line_tell_idle(l);
    l.rpid.clear();
    return 0;
}

int on_dial_lue_input(line& l)
{
    line_take_number(l);
    if (line_place_call(l) != 0)
        return -1;
    if (settings_of(l).gi_virtual_rb_tone)
        line_tell(l, {.standard = {"wt"}});
    return 0;
}

int on_dial_lue_hold(line& l)
{
    return line_speaks(l, ui_dialect::oldui) ? -1 : line_take_over(l, call_to_take(l));
}

int on_dial_lue_transfer(line& l)
{
    if (l.pending_calls.empty())
        return -1;
    l.transfer_flag = transfer_mark::armed;
    return 0;
}

int on_dial_lne_disconnect(line& l)
{
    line_tell(
        l, {.standard = {"RSIP", "idle", "bz"}, .oldui = {"FAIL"}, .newui = "reason: NOT LOGIN\n"});
    return 0;
}

int on_dial_lne_retrieve(line& l)
{
    line_ui_cmd(l, "ss");
    line_tell_call(l, "");
    line_arm(l, lne_indication_tone_timer, indication_tone_delay);
    return 0;
}

int on_dial_error_lne_connect(line& l)
{
    line_tell(l, {.standard = {"SVRD", "dial", "dl"}, .oldui = {"LOGIN"}});
    return 0;
}

} // namespace gw::sigagent
