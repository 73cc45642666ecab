// Starting, sending and stopping the REGISTERs of the accounts. Until it is told to stop, an
// account always has a timer armed or a REGISTER under way.
#include "sigagent/ua/registration.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/sipmsg_steps.h"
#include "sigagent/ua/trust.h"

namespace gw::sigagent {
namespace {

constexpr auto first_probe_delay = 1s;
// The user interface counts the numbers of an account from 2.
constexpr int first_number_ui_id = 2;

// The text goes out before the change of state, and both concern the whole group, even when the
// text names one account or number.
void report_ready(group& g, const std::string& text)
{
    group_ui_cmd(g, text);
    group_change_state(g, lne_connect);
}

// A challenge is answered once; later REGISTERs repeat the answer until the server asks again.
int add_credentials(osip_message_t& request, alias& account, contact& number)
{
    // A WWW challenge takes precedence, and the proxy one is looked at only without it. With
    // neither, the REGISTER goes out without credentials, which is no error.
    if (number.www_challenge) {
        if (number.authorization)
            copy_credentials(request.authorizations, number.authorization);
        else if (add_www_auth(request, account, nullptr, number, number.www_challenge.get()) != 0)
            return FAIL_WITH("add www authorization error!");
    } else if (number.proxy_challenge) {
        if (number.proxy_authorization)
            copy_credentials(request.proxy_authorizations, number.proxy_authorization);
        else if (add_proxy_auth(request, account, nullptr, number, number.proxy_challenge.get()) !=
                 0)
            return FAIL_WITH("add proxy authorization error!");
    }
    return 0;
}

// With `pmode` 1 the first REGISTER removes every binding; once challenged, it asks for ours.
void add_first_binding(osip_message_t& request, const alias& account, const contact& number)
{
    // "*" is only valid with an Expires of 0, so Contact and Expires are chosen by the same flag.
    const bool challenged = number.www_challenge || number.proxy_challenge;
    const std::string binding =
        challenged ? registered_contact(phone_of(account), number.dial_digits) : "*";
    osip_message_set_contact(&request, binding.c_str());
    add_header(request, "Expires",
               challenged ? std::to_string(account.current_expiry.count()) : "0");
}

osip_transaction_t* send_register(alias& account, const std::optional<std::string>& registrar,
                                  contact& number)
{
    // Moved out, so the From kept from a challenge serves one REGISTER only; the next one gets a
    // null here unless another challenge came in between.
    const address_ptr from = std::move(number.last_from);
    auto request = build_register_msg(account, registrar, number.dial_digits, from.get());
    if (!request)
        return NO_MESSAGE("build registration message error!");
    if (add_credentials(*request, account, number) != 0)
        return nullptr;
    if (settings_of(account).gi_reg_send_star)
        add_first_binding(*request, account, number);
    return phone_send_request(phone_of(account), std::move(request));
}

// Stopping comes first, since it would also cancel the timer armed at the end. The REGISTERs
// themselves leave from that timer, one for each number, and take current_expiry as it is then; 0
// is what turns them into removals.
void restart_registration(alias& account, bool removing)
{
    alias_stop_registering(account);
    for (contact& number : account.contacts)
        number.unregistering = removing;
    account.current_expiry = removing ? 0s : account.expiry;
    alias_register_after(account, 0ms);
}

} // namespace

int group_register(group& g, ktimer& timers)
{
    const settings& config = settings_of(g);
    if (config.gi_p2p == p2p_mode::serverless)
        return 0;
    // With `mul-svr` each account registers by itself. Otherwise only the first one starts here,
    // and the group must have one; the others stay idle until a failure calls on them.
    if (config.gi_mul_svr)
        return klist_do(g.aliases, timers, alias_register);

    alias& primary = *g.aliases.begin();
    if (primary.expiry != 0s) {
        alias_register_now(primary);
    } else {
        primary.state = registration::registered;
        report_ready(g, "SVRD");
    }
    if (config.gi_reg_mode != 0)
        ktimer_restart(timers, first_probe_delay, alias_options_timer, primary);
    return 0;
}

int alias_register(alias& account, ktimer&)
{
    const settings& config = settings_of(account);
    if (account.expiry != 0s) {
        // The exchange makes this a one-time message: a later call finds the flag set and
        // registers without announcing again.
        if (!std::exchange(account.announced, true) && config.gi_mul_svr)
            group_ui_cmd(account.group, format("RSIP%d", account.id));
        alias_register_now(account);
        return 0;
    }
    // An expiry of 0 means that the account is used without registering, so anything left from
    // before is cancelled and it counts as registered at once.
    alias_stop_registering(account);
    account.state = registration::registered;
    if (config.gi_mul_svr) {
        report_ready(account.group, format("SVRD%d", account.id));
    } else if (config.gi_mul_num) {
        for (const contact& number : account.contacts)
            report_ready(account.group, format("SVRD%d", contact_ui_id(number)));
    }
    return 0;
}

int alias_unregister(alias& account, ktimer&)
{
    // This state is how the response handlers tell the 200 of a removal from that of a
    // registration, so it has to be set before a REGISTER can go out.
    account.state = registration::unregistering;
    restart_registration(account, true);
    return 0;
}

void alias_register_now(alias& account)
{
    if (account.expiry == 0s) {
        account.state = registration::registered; // it is used without registering
        return;
    }
    // Left as it was, the state would make the next 200 look like the end of an unregistration. A
    // registered account keeps its state while it refreshes.
    if (account.state == registration::unregistering)
        account.state = registration::none;
    restart_registration(account, false);
}

void group_register_again(group& g)
{
    alias* account = get_registered_alias(g);
    if (!account || settings_of(g).gi_p2p == p2p_mode::serverless)
        return;
    // Resetting the state lets the account be tried afresh; the next one in the list is started
    // alongside it if it is idle, so a backup need not wait for this one to time out.
    account->state = registration::none;
    alias_register_now(*account);
    if (alias* next = klist_next(g.aliases, *account); next && next->state == registration::none)
        alias_register_now(*next);
}

void alias_register_after(alias& account, std::chrono::milliseconds delay)
{
    ktimer_restart(timers_of(account), delay, alias_register_timer, account);
}

void contact_register_after(contact& number, std::chrono::milliseconds delay)
{
    ktimer_restart(timers_of(number), delay, contact_register_timer, number);
}

void alias_stop_registering(alias& account)
{
    ktimer& timers = timers_of(account);
    ktimer_reset(timers, alias_register_timer, account);
    for (contact& number : account.contacts)
        ktimer_reset(timers, contact_register_timer, number);
    clear_alias_reg_trans(account);
}

// Zeroing the count also means that the next challenge is answered without delay.
void clear_alias_reg_trans(alias& account)
{
    for (contact& number : account.contacts) {
        number.reg_trans = {};
        number.challenge_count = 0;
    }
}

void contact_forget_challenges(contact& number)
{
    number.www_challenge.reset();
    number.proxy_challenge.reset();
    number.authorization.reset();
    number.proxy_authorization.reset();
}

// With `mul-num`, index 0 gives 2 and index 3 gives 5. Otherwise all numbers of an account share
// its id.
int contact_ui_id(const contact& number)
{
    return settings_of(number).gi_mul_num ? number.index + first_number_ui_id : number.alias.id;
}

int alias_register_timer(alias& account)
{
    for (contact& number : account.contacts) {
        if (!std::exchange(number.announced, true) && settings_of(account).gi_mul_num)
            group_ui_cmd(account.group, format("RSIP%d", contact_ui_id(number)));
        // The result can be ignored, because a failed send arms the number's own retry timer and
        // the other numbers go on.
        alias_register_send(account, std::nullopt, number);
    }
    return timer_done;
}

int contact_register_timer(contact& number)
{
    // Marks the number as announced without a message, so that a later run of the account's timer
    // does not announce it either.
    number.announced = true;
    alias_register_send(number.alias, std::nullopt, number);
    return timer_done;
}

int alias_register_send(alias& account, const std::optional<std::string>& registrar,
                        contact& number)
{
    const settings& config = settings_of(account);
    number.reg_trans = send_register(account, registrar, number);
    if (!number.reg_trans) {
        contact_register_after(number, config.gi_register_retry_interval);
        return -1;
    }
    // Kept for a 423 response, which is compared with what this REGISTER asked for.
    number.asked_expiry = account.current_expiry;
    // Without `auth-mode` the next REGISTER starts without credentials and waits to be challenged
    // again. This must follow the send, which still needs the challenges.
    if (!config.gi_auth_mode)
        contact_forget_challenges(number);
    return 0;
}

} // namespace gw::sigagent
