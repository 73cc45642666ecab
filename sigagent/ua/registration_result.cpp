// What follows a REGISTER: its response, or the end of its transaction.
#include "common/text.h"
#include "platform/board.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/ccp.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/trust.h"

#include <ctime>

namespace gw::sigagent {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto challenge_delay = 4s;
constexpr int max_quick_challenges = 5;
constexpr auto refusal_delay = 5s;
constexpr auto login_delay = 120s;
constexpr int forbidden_per_report = 3;
constexpr auto early_refresh_from = 300s;
constexpr int status_conflict = 409;

// Finds the account first and then the number in it. Null means that no number waits for this
// transaction any more, for instance because it was settled, and the callbacks then do nothing.
contact* number_of(const osip_transaction_t& transaction)
{
    const alias* account =
        phone_search_alias_by_transaction(phone_of(record_of(transaction)), transaction);
    return account ? klist_search_ex(account->contacts, transaction, contact_transaction_cmp)
                   : nullptr;
}

// The end of the transaction then no longer concerns the number.
void settle(contact& number)
{
    number.reg_trans = {};
    number.challenge_count = 0;
}

// With `mul-svr` every account is registered in its own right, so none of them stands by for
// another.
bool has_backups(const settings& config)
{
    return (config.gi_backup_svr || config.gi_pmode == provisioning::login) && !config.gi_mul_svr;
}

bool in_login_mode(const settings& config)
{
    return config.gi_login_logout || config.gi_pmode == provisioning::login;
}

void tell_first_line(const group& g, line_event event)
{
    line_event_in(*g.lines.begin(), event);
}

// An account is unregistered when the last of its numbers is.
bool finish_unregistering(contact& number)
{
    alias& account = number.alias;
    // Cleared before the search, or the number would find itself and the account would never
    // finish. Of three numbers, the first two calls return false and the third true.
    number.unregistering = false;
    settle(number);
    if (klist_search_ex(account.contacts, [](const contact& n) { return n.unregistering ? 0 : 1; }))
        return false;
    // Callers report after this, and report_success reads the state to choose "logout".
    account.state = registration::none;
    alias_stop_registering(account);
    return true;
}

void set_tz()
{
    // mktime reads its fields as local time while the Date header is in GMT, so the zone of the
    // whole process is set to GMT before the conversion.
    setenv("TZ", "GMT+0", 1);
    tzset();
}

void take_system_time(const osip_message_t& response)
{
    const auto date = header_value(response, "date");
    // The pattern ends before the zone name, which strptime leaves unread. A missing or unreadable
    // Date leaves the clock as it is, and so does the -1 of a failed mktime.
    std::tm fields{};
    if (!date || !strptime(date->c_str(), "%a, %d %b %Y %H:%M:%S", &fields))
        return;
    LOG("date: %s", date->c_str());
    set_tz();
    if (const std::time_t time = mktime(&fields); time >= 0)
        platform::set_wall_clock(std::chrono::sys_seconds{seconds{time}});
}

// The registrar lists the bindings of other devices too, often with the same port.
const osip_contact_t* own_binding(const phone& ua, const osip_message_t& response)
{
    // A match of host and port wins at once. Failing that, the first binding with our port is
    // taken, as the registrar may list us under another host. A URI without a port counts as
    // having the default one.
    const host_port own = split_host_port(ua.client);
    const osip_contact_t* same_port = nullptr;
    for (const auto* binding : osip_items<osip_contact_t>(response.contacts)) {
        const osip_uri_t* uri = binding->url;
        if (!uri || (uri->port ? leading_int(uri->port) : sip_default_port) != own.port)
            continue;
        if (host_of(uri) == own.host)
            return binding;
        if (!same_port)
            same_port = binding;
    }
    return same_port;
}

// Looks at what we sent, not at the response: a first Contact without a URI is the "*" of
// add_first_binding.
bool removes_all_bindings(const osip_message_t* request)
{
    const auto* binding = request ? osip_item<osip_contact_t>(request->contacts) : nullptr;
    return binding && !binding->url;
}

void refresh_after(alias& account, milliseconds delay)
{
    // A delay of 0 becomes the retry interval, so that a grant of 0 cannot make REGISTERs follow
    // each other without pause.
    alias_register_after(account,
                         delay > 0ms ? delay : settings_of(account).gi_register_retry_interval);
}

void schedule_refresh(alias& account, std::optional<seconds> granted)
{
    // An absent grant compares as less than 0 s, so it fails this test and the account keeps the
    // expiry it had.
    if (granted > 0s && granted >= account.min_expiry)
        account.expiry = account.current_expiry = *granted;
    LOG("register_expires=%d real_expires=%d", static_cast<int>(account.expiry.count()),
        static_cast<int>(granted.value_or(-1s).count()));
    const milliseconds lifetime = granted == 0s ? 0s : account.expiry;
    // A lifetime of 3600 s is refreshed after 1800 s, or with `exp-mode` after 1080 s. Below 300 s
    // it is half in either case: 200 s gives 100 s.
    const bool early = settings_of(account).gi_exp_mode && lifetime >= early_refresh_from;
    refresh_after(account, early ? lifetime * 3 / 10 : lifetime / 2);
}

void dismiss_backups(const alias& account)
{
    // Only accounts after this one in the list are its backups. A registered one is unregistered,
    // an idle one just loses its timers, and one that is already unregistering is left to finish.
    const auto& accounts = account.group.aliases;
    for (alias* backup = klist_next(accounts, account); backup;
         backup = klist_next(accounts, *backup)) {
        if (backup->state == registration::registered)
            alias_unregister(*backup, timers_of(account));
        else if (backup->state == registration::none)
            alias_stop_registering(*backup);
    }
}

void report_success(const contact& number)
{
    const alias& account = number.alias;
    const ui_dialect dialect = settings_of(account).gi_old_ui;
    if (dialect == ui_dialect::newui)
        group_ui_cmd(account.group, build_register_state("LOGIN"));
    else if (dialect == ui_dialect::standard)
        group_ui_cmd(account.group, account.state == registration::none
                                        ? "logout"
                                        : format("SVRD%d", contact_ui_id(number)));
}

void store_challenge(contact& number, const osip_message_t& response)
{
    // The old answers go too, or add_credentials would repeat them instead of answering the new
    // challenge.
    contact_forget_challenges(number);
    if (const auto* www = osip_item<osip_www_authenticate_t>(response.www_authenticates)) {
        number.www_challenge = osip_copy(www);
        if (!number.www_challenge)
            LOG("www authen is null");
        else if (!number.www_challenge->realm)
            number.www_challenge->realm = osip_text("\"\"");
    } else {
        number.proxy_challenge =
            osip_copy(osip_item<osip_proxy_authenticate_t>(response.proxy_authenticates));
    }
    LOG("sip_www_authen=%p sip_proxy_authen=%p", number.www_challenge.get(),
        number.proxy_challenge.get());
    // The next REGISTER is built with this From and uses it up.
    number.last_from = osip_copy(response.from);
}

// A wrong password is challenged for ever, so the answers slow down.
milliseconds next_challenge_delay(contact& number)
{
    // The count before this challenge decides: the first is answered at once, the next four after
    // 4 s each, and from the sixth on the retry interval applies. settle starts the count anew.
    const int answered = number.challenge_count++;
    if (answered == 0)
        return 0ms;
    const milliseconds delay = answered < max_quick_challenges
                                   ? challenge_delay
                                   : settings_of(number).gi_register_retry_interval;
    LOG("re-register expire is %d", static_cast<int>(delay.count()));
    return delay;
}

void on_challenge(contact& number, osip_transaction_t& transaction, const osip_message_t& response)
{
    alias& account = number.alias;
    // A challenge for somebody else stays unanswered, and so ends as a time-out.
    if (!get_contact_from_msg(response, account))
        return;
    // Without a login there is nothing to answer with, so the line is told and the whole account
    // tries again after 120 s, leaving time to enter one.
    if (in_login_mode(settings_of(account)) && number.login.empty()) {
        tell_first_line(account.group, lne_auth);
        alias_register_after(account, login_delay);
    } else {
        store_challenge(number, response);
        contact_register_after(number, next_challenge_delay(number));
    }
    // Let go of before the transaction is finished, so that register_killed does not find the
    // number and take the challenge for a failure.
    number.reg_trans = {};
    sip_finish_transaction(transaction);
}

void on_forbidden(const contact& number)
{
    phone& ua = phone_of(number);
    // The count belongs to the phone, not to the account, and runs only in login mode; every third
    // 403 is reported. No retry is armed here: the transaction's end does that in register_killed.
    if (!in_login_mode(settings_of(ua)) || ++ua.forbidden_count < forbidden_per_report)
        return;
    ua.forbidden_count = 0;
    // A count above 0 means that a challenge came before the 403, so credentials were in play;
    // otherwise the number was refused without being asked for them.
    tell_first_line(number.alias.group, number.challenge_count != 0 ? lne_reauth : lne_errid);
}

void on_interval_too_brief(contact& number, const osip_message_t& response)
{
    alias& account = number.alias;
    auto value = header_value(response, "min-expires");
    if (!value)
        value = header_value(response, "expires");
    const seconds demanded{leading_int(value.value_or(""))};
    LOG("min-expires=%d", static_cast<int>(demanded.count()));
    settle(number);
    // Asking again for what was just refused would only get the same answer.
    if (demanded <= std::max(number.asked_expiry, 0s)) {
        account.state = registration::none;
        alias_register_after(account, settings_of(account).gi_register_retry_interval);
        return;
    }
    // Raising min_expiry as well keeps schedule_refresh from taking over a shorter grant later.
    account.expiry = account.current_expiry = account.min_expiry = demanded;
    alias_register_after(account, 0ms);
}

void on_conflict(contact& number)
{
    alias& account = number.alias;
    // When the 409 is not ignored, the number stays tied to its transaction, so register_killed
    // still finds it and tries again after 5 s.
    if (!settings_of(account).gi_ignore_reg_409) {
        group_ui_cmd(account.group, "LOGOUT");
        return;
    }
    // An ignored 409 is treated much like a success: with an expiry of 3600 s the next REGISTER
    // goes out after 1800 s.
    settle(number);
    refresh_after(account, milliseconds{account.expiry} / 2);
}

void report_if_none_registered(group& g)
{
    int registered = 0;
    klist_do(g.aliases, registered, alias_registered_count);
    if (registered != 0)
        return;
    group_change_state(g,
                       settings_of(g).follows_registration() ? lne_registry_fail : lne_disconnect);
}

void fail_over_to(alias& backup)
{
    // A backup that is registered or still unregistering is left alone.
    if (backup.state != registration::none)
        return;
    alias_register_now(backup);
    // One that is used without registering has no 200 to wait for.
    if (backup.state == registration::registered)
        group_change_state(backup.group, lne_connect);
}

void on_timeout(const contact& number)
{
    alias& account = number.alias;
    group& g = account.group;
    const settings& config = settings_of(account);
    // Armed before any failover, so the failed account keeps trying while a backup serves; its
    // success then dismisses the backups.
    alias_register_after(account, config.gi_register_retry_interval);
    if (has_backups(config)) {
        LOG("register failed.  login to backup server");
        // The group's state is left alone while there is another account to try; only the last in
        // the list goes on to the report.
        if (alias* next = klist_next(g.aliases, account)) {
            fail_over_to(*next);
            return;
        }
    } else if (config.multi_account()) {
        group_ui_cmd(g, format("RSIP%d", contact_ui_id(number)));
    }
    report_if_none_registered(g);
}

} // namespace

std::optional<seconds> get_expires_in_response(const phone& ua, const osip_message_t& response,
                                               seconds configured)
{
    // The Expires header is used when there is one, and our own Contact is searched only without
    // it.
    auto value = header_value(response, "expires");
    if (const osip_contact_t* binding = value ? nullptr : own_binding(ua, response))
        value = parameter(binding->gen_params, "expires");
    const seconds granted{value ? leading_int(*value) : -1};
    // A grant of 0 is passed on as a grant; only a negative or absent value counts as none.
    if (granted < 0s)
        return std::nullopt;
    // With `exp-mode`, a grant of 7200 s against a configured 3600 gives 3600, and one of 1800
    // stays 1800.
    return settings_of(ua).gi_exp_mode && configured > 0s ? std::min(granted, configured) : granted;
}

void register_2xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    if (response.status_code != SIP_OK)
        return;
    phone& ua = phone_of(record_of(transaction));
    settings& config = settings_of(ua);
    if (config.gi_update_system_time)
        take_system_time(response);
    contact* number = number_of(transaction);
    if (!number) {
        LOG("crtical error: alias not found!");
        return;
    }
    // The registrar has just been reached, so the resolver holds the answers that the agent
    // reached it by; these outlast the cache, for the registrar's calls to stay trusted.
    trust_note_servers(app_of(ua));
    alias& account = number->alias;
    // Checked before the state is set to registered, as a 200 to a removal must not arm a refresh.
    // Only the last number's 200 is reported.
    if (account.state == registration::unregistering) {
        if (finish_unregistering(*number))
            report_success(*number);
        return;
    }

    account.state = registration::registered;
    // The Contact "*" leaves us without a binding, whatever the 200 says.
    schedule_refresh(account, removes_all_bindings(transaction.orig_request)
                                  ? 0s
                                  : get_expires_in_response(ua, response, account.expiry));
    sip_finish_transaction(transaction);
    if (has_backups(config))
        dismiss_backups(account);
    settle(*number);
    group_change_state(account.group, lne_connect);
    // The "*" is for the time before the first 200. If that 200 answered the "*" itself, the
    // refresh armed above comes after the retry interval and now registers our own Contact.
    config.gi_reg_send_star = false;
    report_success(*number);
}

void register_4xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    contact* number = number_of(transaction);
    if (!number)
        return;
    const int status = response.status_code;
    // A refused unregistration must not turn into a registration.
    const bool registering = number->alias.state != registration::unregistering;
    // A challenge is answered during an unregistration too: the answer takes current_expiry, which
    // is still 0, and so remains a removal.
    if (is_challenge(status))
        on_challenge(*number, transaction, response);
    else if (status == SIP_FORBIDDEN)
        on_forbidden(*number);
    else if (status == SIP_INTERVAL_TOO_BRIEF && registering)
        on_interval_too_brief(*number, response);
    else if (status == status_conflict && registering)
        on_conflict(*number);
    else
        contact_forget_challenges(*number);
}

void register_killed(osip_transaction_t& transaction)
{
    // Numbers that a response has already settled are not found here, so what follows deals only
    // with REGISTERs left open.
    contact* number = number_of(transaction);
    if (!number)
        return;
    alias& account = number->alias;
    const bool unregistering = account.state == registration::unregistering;
    if (unregistering)
        LOG("%s unregister timedout", account.server.c_str());
    LOG("%s register timedout", account.server.c_str());
    // An unregistration that gets no good answer counts as done, so that a dead server cannot hold
    // the account in that state.
    if (unregistering) {
        if (finish_unregistering(*number))
            group_ui_cmd(account.group, "LOGOUT");
        return;
    }
    settle(*number);
    account.state = registration::none;
    const int status = transaction.last_response ? transaction.last_response->status_code : 0;
    // No response, a provisional one and a challenge left unanswered all count as a time-out of
    // the server. Any other final response shows that the server is there, so just this number
    // tries again, after 5 s and without a failover.
    if (status < SIP_OK || is_challenge(status))
        on_timeout(*number);
    else
        contact_register_after(*number, refusal_delay);
}

} // namespace gw::sigagent
