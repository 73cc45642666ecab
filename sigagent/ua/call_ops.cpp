// Answering, changing and ending a call.
#include "sigagent/ua/call_ops.h"

#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

// Null unless the call still owes its INVITE a final response.
message_ptr respond_to_invite(const call& c, int status)
{
    if (!call_awaits_answer(c) || !c.inv_trans || !c.dialog)
        return nullptr;
    return build_call_response(*c.inv_trans.get(), c, status, c.line.alias);
}

// Switches the media for the re-INVITE, and returns its offer.
sdp_ptr prepare_reinvite(call& c, reinvite_kind kind)
{
    switch (kind) {
    case reinvite_kind::hold:
        LOG("hold!!");
        if (phone_disable_media(&c) < 0)
            break;
        return line_create_hold_sdp(*c.local_sdp);
    case reinvite_kind::retrieve: {
        LOG("retrieve!!");
        if (phone_enable_media(&c) < 0)
            break;
        sdp_ptr offer = osip_copy(c.local_sdp.get());
        if (offer)
            sdp_set_audio_direction(*offer, sdp_direction::sendrecv);
        return offer;
    }
    case reinvite_kind::conference: {
        LOG("conference!!");
        if (phone_enable_media_conf(&c) < 0)
            break;
        sdp_ptr offer = osip_copy(c.local_sdp.get());
        if (offer)
            sdp_set_audio_direction(*offer, std::nullopt);
        return offer;
    }
    case reinvite_kind::t38: {
        LOG("T38!!");
        if (phone_disable_media(&c) < 0)
            break;
        sdp_ptr offer = line_create_t38_sdp(c);
        if (offer)
            c.local_sdp = osip_copy(offer.get());
        return offer;
    }
    }
    const bool disables = kind == reinvite_kind::hold || kind == reinvite_kind::t38;
    LOG("%s", disables ? "disable media error!" : "enable media error!");
    return nullptr;
}

// Before one the far end may not have the INVITE, and a CANCEL could match nothing (RFC 3261,
// 9.1). A call given up that early is dropped all the same: the response that comes later finds no
// call, and the CANCEL, or the ACK and BYE of an answer, go out then (callback_ict.cpp).
bool has_provisional_response(const call& c)
{
    const osip_message_t* last = c.inv_trans ? c.inv_trans->last_response : nullptr;
    return last && MSG_IS_STATUS_1XX(last);
}

int send_cancel(call& c)
{
    if (c.inv_trans && !has_provisional_response(c)) {
        LOG("cancel waits for a provisional response");
        return 0;
    }
    message_ptr cancel = build_cancel_msg(c);
    if (!cancel)
        return FAIL_WITH("build cancel message error!");
    return phone_send_request(phone_of(c), std::move(cancel)) ? 0 : -1;
}

int send_bye(call& c)
{
    phone_ack(&c);
    message_ptr bye = build_bye_msg(c);
    if (!bye)
        return FAIL_WITH("build bye msg error!");
    copy_authorization(c, *bye);
    osip_transaction_t* transaction = phone_send_request(phone_of(c), std::move(bye));
    if (c.alias) {
        c.alias->bye_trans = transaction;
        c.alias->bye_challenges = 0;
    }
    return transaction ? 0 : -1;
}

} // namespace

int phone_start_answered_media(call& c, media_start start)
{
    if (c.t38_pending)
        return phone_init_t38_media(&c, codec_source::local_sdp, t38_role::answered);
    return phone_init_media(&c, codec_source::local_sdp, start);
}

int phone_connect(call* c)
{
    message_ptr response = c ? respond_to_invite(*c, SIP_OK) : nullptr;
    if (!response)
        return -1;
    phone& ua = phone_of(*c);
    // With a STUN server the media wait for the ACK.
    if (c->invite_had_sdp && ua.stun_server.empty())
        phone_start_answered_media(*c);
    if (c->local_sdp) {
        sdp_set_acrypt_key(settings_of(ua), *c->local_sdp, c->remote_sdp.get());
        attach_sdp(*response, c->local_sdp.get());
    }

    osip_transaction_t& invite = *c->inv_trans.get();
    if (send_response(invite, std::move(response)) < 0)
        return -1;
    transport_keep_invite(ua, *invite.orig_request);
    c->phase = call_phase::up;
    c->answer_unconfirmed = true;
    return 0;
}

// Without our SDP: a failure response answers no offer (RFC 3261, 13.2.1), and a phone that finds
// an answer in a 180 waits for early media that never come in place of its ringback (RFC 3960).
int phone_unanswer(call* c, int status)
{
    message_ptr response = c ? respond_to_invite(*c, status) : nullptr;
    if (!response)
        return -1;
    if (status >= SIP_OK)
        c->phase = call_phase::ended;
    return send_response(*c->inv_trans.get(), std::move(response));
}

int phone_send_invite(call& c, alias& account, message_ptr invite)
{
    const bool first = c.phase == call_phase::calling;
    if (first)
        c.sent_invite = osip_copy(invite.get());
    osip_transaction_t* transaction = phone_send_request(phone_of(c), std::move(invite));
    if (!transaction)
        return -1;
    (first ? c.inv_trans : c.reinv_trans) = transaction;
    account.inv_trans = transaction;
    return 0;
}

int phone_reinvite(call* c, reinvite_kind kind)
{
    if (!c || c->phase != call_phase::up || !c->local_sdp)
        return -1;
    // The line's account is that of its latest call, which need not be this one.
    alias* account = c->alias ? c->alias : line_account(c->line);
    if (!account)
        return -1;
    message_ptr invite = build_reinvite_msg(*c, account);
    if (!invite)
        return FAIL_WITH("build reinvite message error!");
    const sdp_ptr offer = prepare_reinvite(*c, kind);
    if (!offer)
        return -1;
    attach_sdp(*invite, offer.get());
    copy_authorization(*c, *invite);
    c->challenge_count = 0;
    return phone_send_invite(*c, *account, std::move(invite));
}

int phone_ack(call* c)
{
    if (!c || !c->dialog)
        return -1;
    if (!std::exchange(c->ack_due, false))
        return 0;
    message_ptr ack = build_ack_msg(*c);
    if (!ack)
        return FAIL_WITH("build ack message error!");
    if (host_port to; sipmsg_get_destination(settings_of(*c), *ack, to) == 0)
        transport_send_ack(phone_of(*c), std::move(ack), to);
    return 0;
}

int phone_hang_up(call& c)
{
    int result = 0;
    if (c.phase == call_phase::calling)
        result = send_cancel(c);
    else if (c.phase == call_phase::offered)
        result = phone_unanswer(&c, SIP_BUSY_HERE);
    else if (c.phase == call_phase::up)
        result = send_bye(c);
    c.phase = call_phase::ended;
    return result;
}

int phone_bye(call* c)
{
    if (!c)
        return -1;
    const int result = phone_hang_up(*c);
    call_destroy(c);
    return result;
}

// The answer may have come a moment ago, so only the call itself knows which request ends it.
int phone_cancel(call* c)
{
    return phone_bye(c);
}

void phone_trans_remove(phone& ua)
{
    sip_release_finished(ua.stack);
}

} // namespace gw::sigagent
