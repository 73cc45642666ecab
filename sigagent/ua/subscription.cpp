// Each account's subscription to its message summary (RFC 3842).
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

using std::chrono::milliseconds;

constexpr auto first_delay = 2s;
constexpr auto unregistered_delay = 5s;
constexpr auto backoff_step = 10s;
constexpr int max_failures = 30;
constexpr auto delay_after_max_failures = 1h;
constexpr int max_challenges = 5;

void subscribe_after(alias& account, milliseconds delay)
{
    ktimer_restart(timers_of(account), delay, alias_subscriber_timer, account);
}

alias* account_of(const osip_transaction_t& transaction)
{
    const phone& ua = phone_of(record_of(transaction));
    return ua.mwi ? phone_search_alias_by_sub_trans(ua, transaction) : nullptr;
}

void schedule_refresh(alias& account, milliseconds lifetime)
{
    account.subscribe_failures = 0;
    subscribe_after(account, lifetime > 0ms ? lifetime / 2
                                            : settings_of(account).gi_register_retry_interval);
}

void back_off(alias& account)
{
    account.subscribe_failures = std::min(account.subscribe_failures + 1, max_failures);
    const milliseconds delay = account.subscribe_failures < max_failures
                                   ? account.subscribe_failures * backoff_step
                                   : delay_after_max_failures;
    LOG("l_timeout=%d", static_cast<int>(delay.count()));
    subscribe_after(account, delay);
}

} // namespace

int group_subscriber(group& g, ktimer& timers)
{
    return klist_do(g.aliases, timers, alias_subscriber);
}

int alias_subscriber(alias& account, ktimer& timers)
{
    return ktimer_restart(timers, first_delay, alias_subscriber_timer, account);
}

int alias_subscriber_timer(alias& account)
{
    if (account.state != registration::registered) {
        subscribe_after(account, unregistered_delay);
        return FAIL_WITH("Alias not registered! state=%d", static_cast<int>(account.state));
    }
    account.subscribe_challenges = 0;
    account.sub_trans = {};
    if (auto request = build_subscribe_msg(account, "message-summary"))
        account.sub_trans = phone_send_request(phone_of(account), std::move(request));
    else
        LOG("build subcriber message error!");
    if (account.sub_trans)
        return timer_done;
    back_off(account);
    return -1;
}

void subscribe_2xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    alias* account = response.status_code == SIP_OK ? account_of(transaction) : nullptr;
    if (!account)
        return;
    account->subscribe_tag = tag_of(response.to);
    const auto granted = get_expires_in_response(phone_of(*account), response, 0s);
    if (granted > 0s)
        account->subscribe_expiry = *granted;
    schedule_refresh(*account, granted.value_or(account->subscribe_expiry));
    sip_finish_transaction(transaction);
}

void subscribe_4xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    alias* account = account_of(transaction);
    if (!account)
        return;
    const int status = response.status_code;
    // A server that has forgotten the subscription only takes a new one (RFC 6665, 4.1.2.2).
    const bool forgotten = status == SIP_CALL_TRANSACTION_DOES_NOT_EXIST;
    account->subscribe_tag = forgotten ? "" : tag_of(response.to);
    if (is_challenge(status) && transaction.orig_request &&
        ++account->subscribe_challenges <= max_challenges)
        build_subscribe_msg_with_auth(*transaction.orig_request, response, *account);
}

void subscribe_killed(osip_transaction_t& transaction)
{
    alias* account = account_of(transaction);
    if (!account)
        return;
    account->sub_trans = {};
    const int status = transaction.last_response ? transaction.last_response->status_code : 0;
    if (status == SIP_OK) {
        schedule_refresh(*account, account->subscribe_expiry);
    } else if (status == SIP_FORBIDDEN || status == SIP_METHOD_NOT_ALLOWED) {
        account->subscribe_failures = 0;
        ktimer_reset(timers_of(*account), alias_subscriber_timer, *account);
    } else {
        back_off(*account);
    }
}

} // namespace gw::sigagent
