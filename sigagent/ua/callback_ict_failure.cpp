// Our INVITEs and re-INVITEs that do not succeed: redirected, challenged, refused or unanswered.
#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

// -1 when the request has none.
int set_replaces_header(const osip_message_t& request, osip_message_t& again)
{
    const auto replaces = header_value(request, "Replaces");
    if (!replaces)
        return -1;
    add_header(again, "Replaces", *replaces);
    return 0;
}

// `account` is the one that remembers the transaction, if any does.
message_ptr build_invite_again(call& c, const osip_message_t& invite, const alias* account)
{
    const std::string callee = escape_user(user_of(invite.to));
    const address_ptr to = account
                               ? osip_read<osip_to_t>('<' + sip_uri(callee, account->proxy) + '>')
                               : osip_copy(invite.to);
    if (!to) {
        LOG("contact error!");
        return nullptr;
    }
    message_ptr again = build_invite_msg(c, *to, invite.call_id, invite.from, false);
    if (!again) {
        LOG("build invite msg error!");
        return nullptr;
    }
    set_replaces_header(invite, *again);
    c.dialog.reset(); // the challenge has ended an early one
    return again;
}

int add_credentials(osip_message_t& invite, const osip_message_t& challenge, alias& account,
                    call& c)
{
    // The From of an anonymous call names none of our numbers.
    contact* number = get_contact_from_msg(challenge, account);
    if (!number)
        number = c.contact.get();
    if (!number)
        return FAIL_WITH("can not get contact");

    if (const auto* proxy = osip_item<osip_proxy_authenticate_t>(challenge.proxy_authenticates)) {
        if (add_proxy_auth(invite, account, &c, *number, proxy) != 0)
            return FAIL_WITH("add proxy auth error!");
    } else if (const auto* www = osip_item<osip_www_authenticate_t>(challenge.www_authenticates)) {
        if (add_www_auth(invite, account, &c, *number, www) != 0)
            return FAIL_WITH("add www auth error!");
    }
    return 0;
}

int answer_challenge(call& c, osip_transaction_t& transaction, const osip_message_t& challenge)
{
    alias* remembering = phone_search_alias_by_inv_transaction(phone_of(c), transaction);
    alias* account = remembering ? remembering : c.alias ? c.alias : line_account(c.line);
    if (!account)
        return FAIL_WITH("No alias found!");

    const osip_message_t& request = *transaction.orig_request;
    const bool reinvite = c.reinv_trans.is(transaction);
    message_ptr again =
        reinvite ? build_reinvite_msg2(c, account) : build_invite_again(c, request, remembering);
    if (!again)
        return reinvite ? FAIL_WITH("build reinvite message error!") : -1;

    // The offer is the one that was challenged, so a hold stays a hold however often it is
    // challenged; and a re-INVITE is known by its transaction, so it stays in its dialog.
    const auto offer = first_body(request);
    if (!offer)
        return FAIL_WITH("sdp message parse error!");
    set_body(*again, "application/sdp", *offer);
    if (add_credentials(*again, challenge, *account, c) < 0 ||
        phone_send_invite(c, *account, std::move(again)) < 0)
        return -1;
    LOG("old trans(%p),new trans(%p)", static_cast<void*>(&transaction),
        static_cast<void*>(account->inv_trans.get()));
    ++c.challenge_count;
    return 0;
}

// The call goes on as it was, so the audio that made way for a fax comes back.
void offer_refused(call& c)
{
    if (std::exchange(c.t38_pending, false)) {
        c.local_sdp = line_create_sdp_with_call(c);
        if (call_is_current(c) && c.line.state == line_state::connected)
            phone_enable_media(&c);
    }
    line_event_in(c.line, lne_invite_rejected);
}

// A held call stays held whatever the far end says of it; the current call ends.
void reinvite_failed(call& c)
{
    if (!call_is_current(c))
        return;
    phone_hang_up(c);
    call_ended(c, lne_reinvite_fail);
}

void invite_failed(call& c, const osip_transaction_t& transaction)
{
    if (c.reinv_trans.is(transaction))
        reinvite_failed(c);
    else
        call_ended(c, lne_remote_busy);
}

void follow_redirect(call& c, const osip_uri_t& target)
{
    line& l = c.line;
    const int redirects = c.redirect_count + 1;
    call_destroy(&c);
    if (phone_invite(l, '<' + osip_print(&target) + '>') == 0) {
        l.cur_call->redirect_count = redirects;
        return;
    }
    line_event_in(l, lne_remote_busy);
    line_settle(l);
}

// A refused transaction lingers for 32 s, and the account has no more use for it.
void forget_invite(const osip_transaction_t& transaction)
{
    if (alias* account = phone_search_alias_by_inv_transaction(phone_of(transaction), transaction))
        account->inv_trans = {};
}

} // namespace

void ict_status_3xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    call* c = phone_search_any_call_by_invite(phone_of(transaction), transaction);
    if (!c || c->reinv_trans.is(transaction))
        return;
    const auto* target = osip_item<osip_contact_t>(response.contacts);
    if (response.status_code == SIP_MOVED_TEMPORARILY && target && target->url &&
        call_is_current(*c) && c->redirect_count < most_repeats) {
        follow_redirect(*c, *target->url);
        return;
    }
    c->line.last_fail_status = response.status_code;
    call_ended(*c, lne_remote_busy);
}

void ict_status_4xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    call* c = phone_search_any_call_by_invite(phone_of(transaction), transaction);
    if (!c)
        return;
    if (is_challenge(response.status_code) && c->challenge_count < most_repeats &&
        answer_challenge(*c, transaction, response) == 0)
        return;

    forget_invite(transaction);
    if (response.status_code == SIP_NOT_ACCEPTABLE_HERE && c->reinv_trans.is(transaction)) {
        offer_refused(*c);
        return;
    }
    c->line.last_fail_status = response.status_code;
    invite_failed(*c, transaction);
}

void ict_status_err_received(osip_transaction_t& transaction, osip_message_t& response)
{
    call* c = phone_search_any_call_by_invite(phone_of(transaction), transaction);
    if (!c)
        return;
    forget_invite(transaction);
    // Otherwise the user would read the reason of some earlier call.
    c->line.last_fail_status = response.status_code;
    invite_failed(*c, transaction);
}

void invite_killed(osip_transaction_t& transaction)
{
    call* c = phone_search_any_call_by_invite(phone_of(transaction), transaction);
    if (!c) {
        LOG("line not found!");
        return;
    }
    if (c->reinv_trans.is(transaction)) {
        LOG("remove call's reinv trans!");
        c->reinv_trans = {};
        return;
    }
    LOG("remove call's inv trans!");
    if (c->phase == call_phase::calling) {
        group& g = c->line.group;
        const bool server_silent = call_is_current(*c) && !c->dialog;
        // The INVITE is over, so there is nothing left to CANCEL (RFC 3261 section 9.1).
        call_ended(*c, lne_timeout);
        if (server_silent)
            group_register_again(g);
    } else if (call_awaits_answer(*c)) { // it can no longer be answered
        call_ended(*c, lne_call_end);
    } else {
        c->inv_trans = {};
    }
}

} // namespace gw::sigagent
