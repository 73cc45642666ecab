// The responses to our requests other than INVITE.
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

// Our REFER names its dialog just as a response to it would.
ct_session* session_of_refer(const osip_transaction_t& transaction)
{
    const osip_message_t& refer = *transaction.orig_request;
    ct_session* session = phone_search_ct_session_by_dialog_uac(phone_of(transaction), refer);
    if (session && session->first_call && call_dialog_uac_cmp(*session->first_call, refer) == 0)
        return session;
    LOG("no transfer session found for refer response!");
    return nullptr;
}

void report_refer(const osip_transaction_t& transaction, bool accepted)
{
    if (ct_session* session = session_of_refer(transaction)) {
        if (!accepted)
            LOG("refer fail!");
        ct_session_event(*session, accepted ? cte_refer_ok : cte_refer_failed);
        return;
    }
    // Outside a session, a REFER asks the network for a conference.
    call* c = phone_search_call_by_dialog_uac(phone_of(transaction), *transaction.orig_request);
    if (!c)
        LOG("no call found for refer response!");
    else if (!call_is_current(*c))
        LOG("not current call!");
    else
        line_event_in(c->line, accepted ? lne_conf_success : lne_conf_fail);
}

bool refer_again(const osip_transaction_t& transaction, const osip_message_t& challenge)
{
    const ct_session* session = session_of_refer(transaction);
    if (!session || session->first_call->refer_challenge_count++ >= most_repeats)
        return false;
    const call& owner = session->second_call ? *session->second_call : *session->first_call;
    return build_refer_msg_with_auth(*transaction.orig_request, challenge, owner.contact.get(),
                                     *session->first_call) != nullptr;
}

// An account remembers only its last BYE, and a conference ends with two at once.
alias* account_of_bye(const osip_transaction_t& transaction)
{
    const phone& ua = phone_of(transaction);
    if (alias* account = phone_search_alias_by_bye_transaction(ua, transaction))
        return account;
    const std::string user = user_of(transaction.from);
    const group* g = phone_search_group_by_number(ua, user);
    return g ? klist_search_ex(g->aliases, user, alias_search_by_dial_digits) : nullptr;
}

void bye_again(const osip_transaction_t& transaction, const osip_message_t& challenge)
{
    alias* account = account_of_bye(transaction);
    if (account && account->bye_challenges++ < most_repeats)
        build_bye_msg_with_auth(*transaction.orig_request, challenge, *account);
}

} // namespace

void nict_status_2xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    const std::string_view method = method_of(*transaction.orig_request);
    if (method == "REGISTER") {
        register_2xx_received(transaction, response);
    } else if (method == "SUBSCRIBE") {
        subscribe_2xx_received(transaction, response);
    } else if (method == "REFER") {
        report_refer(transaction, true);
    } else if (method == "BYE") {
        if (alias* account =
                phone_search_alias_by_bye_transaction(phone_of(transaction), transaction))
            account->bye_trans = {};
    }
}

void nict_status_4xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    const std::string_view method = method_of(*transaction.orig_request);
    if (method == "REGISTER") {
        register_4xx_received(transaction, response);
    } else if (method == "SUBSCRIBE") {
        subscribe_4xx_received(transaction, response);
    } else if (method == "REFER") {
        if (!is_challenge(response.status_code) || !refer_again(transaction, response))
            report_refer(transaction, false);
    } else if (method == "BYE" && is_challenge(response.status_code)) {
        bye_again(transaction, response);
    }
}

void nict_status_err_received(osip_transaction_t& transaction, osip_message_t&)
{
    if (method_of(*transaction.orig_request) == "REFER")
        report_refer(transaction, false);
}

// No callback has heard of a REFER that timed out or was redirected.
void refer_killed(osip_transaction_t& transaction)
{
    const osip_message_t* last = transaction.last_response;
    if (!last || MSG_IS_STATUS_1XX(last) || MSG_IS_STATUS_3XX(last))
        report_refer(transaction, false);
}

} // namespace gw::sigagent
