// The provisional and successful responses to our INVITEs and re-INVITEs.
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/dialog.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

bool is_first_invite(const osip_transaction_t& transaction)
{
    return tag_of(transaction.orig_request->to).empty();
}

// Each branch of a forked call has a dialog of its own; the latest to ring is the one we keep.
int follow_dialog(call& c, const osip_message_t& response)
{
    const bool answered = MSG_IS_STATUS_2XX(&response);
    if (!c.dialog || (!answered && call_dialog_uac_cmp(c, response) != 0)) {
        LOG("init dialog!");
        dialog_ptr dialog = sip_dialog_as_uac(response);
        if (!dialog)
            return FAIL_WITH("dialog init failed");
        c.dialog = std::move(dialog);
    }
    sip_dialog_update_as_uac(*c.dialog, response);
    if (answered) {
        LOG("update tag!");
        sipmsg_dialog_update_tag_as_uac(*c.dialog, response);
    }
    return 0;
}

void owe_ack(call& c, const osip_message_t& response)
{
    c.ack_cseq = cseq_of(response);
    c.ack_due = true;
}

// False when the response brings no SDP that we can read.
bool take_answer(call& c, const osip_message_t& response)
{
    const auto body = first_body(response);
    if (!body) {
        LOG("no body");
        return false;
    }
    sdp_ptr answer = read_sdp_body(*body, "parse sdp message error!");
    if (!answer)
        return false;
    c.remote_sdp = std::move(answer);
    return true;
}

// Responses to an INVITE whose call we have given up.

// A record that lasts just long enough to build the requests of such a call. `step` gets it.
template <typename Step>
void with_stand_in(const osip_transaction_t& transaction, Step step)
{
    const phone& ua = phone_of(transaction);
    const osip_message_t& invite = *transaction.orig_request;
    const std::string user = user_of(osip_item<osip_contact_t>(invite.contacts));
    const group* g = phone_search_group_by_number(ua, user);
    line* l = klist_first((g ? g : klist_first(ua.groups))->lines);
    alias* account =
        l ? klist_search_ex(l->group.aliases, user, alias_search_by_dial_digits) : nullptr;
    if (l && !account)
        account = klist_first(l->group.aliases);
    if (!account)
        return;

    const std::string rpid = l->rpid; // belongs to the line's next call
    {
        call c{*l};
        call_set_account(c, *account, get_contact_by_dial_digits(*account, user));
        c.authorization = osip_copy(osip_item<osip_authorization_t>(invite.authorizations));
        c.proxy_authorization =
            osip_copy(osip_item<osip_proxy_authorization_t>(invite.proxy_authorizations));
        step(c);
    }
    l->rpid = rpid;
}

int cancel_of_cmp(const transaction_record& record, const osip_transaction_t& invite)
{
    const osip_transaction_t& candidate = *record.transaction;
    const bool cancels = candidate.ctx_type == NICT &&
                         std::string_view{candidate.cseq->method} == "CANCEL" &&
                         osip_call_id_match(candidate.callid, invite.callid) == OSIP_SUCCESS;
    return cancels ? 0 : 1;
}

// A CANCEL that overtook its INVITE was refused, and the far end rings all the same.
void cancel_again(osip_transaction_t& transaction)
{
    const sip_stack& stack = phone_of(transaction).stack;
    if (const auto* earlier = klist_search_ex(stack.running, transaction, cancel_of_cmp)) {
        const osip_message_t* outcome = earlier->transaction->last_response;
        if (!outcome || outcome->status_code < SIP_MULTIPLE_CHOICES)
            return;
        sip_finish_transaction(*earlier->transaction); // the new one has the same branch
    }
    with_stand_in(transaction, [&](call& c) {
        c.inv_trans = &transaction;
        phone_hang_up(c);
    });
}

// Every 2xx needs its ACK, and one that crossed our CANCEL a BYE as well (RFC 3261, 15).
void dismiss_answer(osip_transaction_t& transaction, const osip_message_t& response)
{
    LOG("something very wrong!");
    call* known = phone_search_any_call_by_dialog_uac(phone_of(transaction), response);
    if (known && !is_first_invite(transaction)) { // a later re-INVITE has taken this one's place
        owe_ack(*known, response);
        phone_ack(known);
        return;
    }
    with_stand_in(transaction, [&](call& c) {
        if (follow_dialog(c, response) < 0)
            return;
        c.phase = call_phase::up;
        owe_ack(c, response);
        phone_ack(&c);
        if (is_first_invite(transaction))
            phone_hang_up(c);
    });
}

// Responses for a call.

void call_progresses(call& c, const osip_message_t& response)
{
    const bool ringing = response.status_code == SIP_RINGING && !first_body(response);
    LOG("%s", ringing ? "180 received!" : "183 received!");
    sdp_ptr answer;
    if (!ringing && get_sdp(response, answer) != 0)
        return;
    if (follow_dialog(c, response) < 0)
        return;
    if (answer) {
        c.remote_sdp = std::move(answer);
        phone_follow_far_end(&c, codec_source::remote_sdp); // early media may move too
    }
    if (call_is_current(c))
        line_event_in(c.line, ringing ? lne_remote_ringing : lne_remote_in_prog);
}

void reinvite_accepted(call& c, const osip_message_t& response)
{
    LOG("200 response for re-INVITE");
    sip_dialog_update_as_uac(*c.dialog, response);
    owe_ack(c, response);
    phone_ack(&c);
    c.reinv_trans = {};
    const bool took_audio = far_end_takes_audio(c);
    if (!take_answer(c, response))
        return;
    if (!c.t38_pending) {
        // The answer may come from another port than the far end had, as from a B2BUA that plays
        // its music on hold, or a phone that opens a new socket (RFC 3264 section 8.3.1).
        phone_follow_far_end(&c, codec_source::remote_sdp);
        // Our retrieve offers both ways, and the answer says whether the far end takes our audio
        // now (RFC 3264 section 8.4): a source that only sends takes none.
        if (call_is_current(c) && c.line.state == line_state::connected &&
            far_end_takes_audio(c) != took_audio)
            phone_enable_media(&c);
        return;
    }
    // The fax stays on the channel of the audio, whose port our offer has named: a fresh channel
    // would have a port that the far end has never been told, and the fax would go nowhere.
    if (phone_set_t38_channel_info(&c, t38_role::answered) < 0) {
        phone_close_media(&c);
        LOG_FAILED();
        return;
    }
    phone_enable_media(&c);
}

// 0 when the line or the session has taken the call on.
int report_answer(call& c, const osip_message_t& response)
{
    phone& ua = phone_of(c);
    if (ct_session* session = phone_search_ct_session_by_call(ua, c))
        return ct_session_event(*session, cte_remote_answer);
    line& l = c.line;
    if (!call_is_current(c))
        return -1;
    get_remote_party_outband_dtmf_type(response, c);
    LOG("c=%s own=%s", sdp_session_address(*c.remote_sdp).c_str(), ua.client.c_str());
    // Where no state waits for the far end to retrieve the call, an answer on hold is an answer.
    if (is_hold_answer(*c.remote_sdp) && line_event_in(l, lne_held) == 0)
        return 0;
    return line_event_in(l, lne_remote_answer);
}

void call_answered(call& c, const osip_message_t& response)
{
    if (follow_dialog(c, response) < 0) {
        call_ended(c, lne_remote_busy);
        return;
    }
    c.phase = call_phase::up;
    c.inv_trans = {};
    c.sent_invite.reset();
    owe_ack(c, response);

    // Some peers do not repeat the SDP of their 183.
    take_answer(c, response);
    const kref<call> left{&c};
    const bool taken = c.remote_sdp && report_answer(c, response) == 0;
    phone_ack(left.get());
    if (!taken && left) {
        phone_hang_up(c);
        call_ended(c, lne_remote_busy);
    }
}

} // namespace

void ict_status_1xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    const int status = response.status_code;
    if (status == SIP_TRYING)
        LOG("100 received!");
    if (!is_first_invite(transaction))
        return;
    phone& ua = phone_of(transaction);
    call* c = phone_search_any_call_by_invite(ua, transaction);
    if (!c) {
        LOG("something wrong!");
        cancel_again(transaction);
        return;
    }
    if (status != SIP_RINGING && status != SIP_SESSION_PROGRESS)
        return;

    ct_session* session = phone_search_ct_session_by_dialog_uac(ua, response);
    if (!session) {
        LOG("Can not find session by dialog uac!");
        session = phone_search_ct_session_by_transaction(ua, transaction);
    }
    if (!session)
        call_progresses(*c, response);
    else if (follow_dialog(*c, response) == 0)
        ct_session_event(*session, cte_remote_ringing);
}

// A 2xx that we do not know means what 200 does (RFC 3261, 8.1.3.2).
void ict_status_2xx_received(osip_transaction_t& transaction, osip_message_t& response)
{
    call* c = phone_search_any_call_by_invite(phone_of(transaction), transaction);
    if (!c)
        dismiss_answer(transaction, response);
    else if (c->reinv_trans.is(transaction))
        reinvite_accepted(*c, response);
    else
        call_answered(*c, response);
}

} // namespace gw::sigagent
