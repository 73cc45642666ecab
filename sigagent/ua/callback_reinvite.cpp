// The far end changes a call by a re-INVITE, and confirms our answers by its ACK.
#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/dialog.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/sipstack/transaction.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

// reinvite_process could not even build its response.
constexpr int no_response = -2;

// The codec of an SDP's audio, as the far end lists it first.
std::string audio_codec(const sdp_message_t* sdp)
{
    const auto audio = sdp ? sdp_streams_of_kind(*sdp, "audio") : std::vector<sdp_media_t*>{};
    return audio.empty() ? std::string{} : or_empty(osip_item<char>(audio.front()->m_payloads));
}

// An offer that keeps the direction in force changes nothing (RFC 3264 section 8.4): a source that
// we only hear refreshes its session with the "sendonly" of its answer, and a holder its hold. The
// address of old holds whatever went before.
bool keeps_direction(const call& c, const sdp_message_t& offer)
{
    return c.remote_sdp && sdp_session_address(offer) != sdp_hold_address &&
           sdp_audio_direction(offer) == sdp_audio_direction(*c.remote_sdp);
}

// The far end's offer repeats its answer to our hold, as a session refresh does: it still sends us
// nothing, and our hold stands. Only an offer to send takes the call back.
bool keeps_our_hold(const call& c, const sdp_message_t& offer)
{
    using enum line_state;
    const line_state state = c.line.state;
    if (!c.remote_sdp || (state != holding && state != idle && state != call_end))
        return false;
    // A far end of old answers with the hold address, and repeats it.
    if (sdp_session_address(offer) == sdp_hold_address)
        return sdp_session_address(*c.remote_sdp) == sdp_hold_address;
    return keeps_direction(c, offer) && !sdp_audio_sends(offer);
}

// A fax gets a fresh channel, and that before our answer, which must name its port.
int renew_channel_for_fax(call& c, const sdp_message_t& offer)
{
    const line& l = c.line;
    if (!call_is_current(c) || l.state != line_state::connected || !is_t38(l, offer) ||
        is_hold_sdp(offer))
        return 0;
    phone_disable_media(&c);
    phone_close_media(&c);
    return phone_open_media(&c);
}

// Our answer to the offer, or our own offer when there is none. 0, or the status that refuses.
int renew_local_sdp(call& c, const sdp_message_t* offer)
{
    if (offer)
        LOG("c=%s own=%s", sdp_session_address(*offer).c_str(), phone_of(c).client.c_str());
    sdp_ptr local = offer ? call_create_local_sdp(c, *offer) : line_create_sdp_with_call(c);
    if (!local) {
        LOG("create local sdp error!");
        return SIP_606_NOT_ACCEPTABLE;
    }
    c.local_sdp = std::move(local);
    if (!offer) { // the answer will come in the ACK
        c.remote_sdp.reset();
        c.invite_had_sdp = false;
    }
    return 0;
}

// 0, or the status that refuses.
int follow_offer(call& c, sdp_ptr offer)
{
    c.remote_sdp = std::move(offer);
    if (!is_t38(c.line, *c.remote_sdp)) {
        phone_disable_media(&c);
        phone_init_media(&c, codec_source::local_sdp);
        return 0;
    }
    if (phone_set_t38_channel_info(&c, t38_role::offered) < 0) {
        phone_close_media(&c);
        LOG_FAILED();
        return SIP_FORBIDDEN;
    }
    line_ui_cmd(c.line, "T38");
    phone_enable_media(&c);
    return 0;
}

// The far end may come back from hold with another codec, or at another address than the channel
// sends to.
void resume(call& c, sdp_ptr offer)
{
    using enum line_state;
    line& l = c.line;
    const bool new_codec = offer && audio_codec(offer.get()) != audio_codec(c.remote_sdp.get());
    if (offer)
        c.remote_sdp = std::move(offer);
    // Where the call was answered on hold, the line starts its media for the first time.
    if (l.state != held_on_dialing && l.state != held_on_remote_ringing) {
        if (new_codec || (c.remote_sdp && !c.channel_target))
            phone_init_media(&c, codec_source::local_sdp, media_start::disabled);
        else
            phone_follow_far_end(&c, codec_source::local_sdp);
    }
    // Their handlers leave the channel as our hold has left it: off.
    if (l.state == idle || l.state == call_end)
        phone_enable_media(&c);
    line_event_in(l, lne_retrieve);
}

// The far end's SDP from now on, where the channel goes, in the mode that it has. A hold by the
// address of old names no place, and leaves the SDP before it in force for the retrieve.
void take_offer(call& c, sdp_ptr offer)
{
    if (!offer || sdp_session_address(*offer) == sdp_hold_address)
        return;
    c.remote_sdp = std::move(offer);
    phone_follow_far_end(&c, codec_source::local_sdp);
}

// Tells the line what the re-INVITE of its current call means. 0, or the status that refuses.
int change_call(call& c, sdp_ptr offer)
{
    using enum line_state;
    line& l = c.line;
    const bool hold = offer && is_hold_sdp(*offer);
    const bool refresh =
        hold && keeps_direction(c, *offer) && (l.state == connected || l.state == held);
    if (offer && keeps_our_hold(c, *offer)) {
        take_offer(c, std::move(offer));
        return 0;
    }
    if (hold && !refresh) {
        LOG("SDP has hold message");
        const kref<call> left{&c};
        line_event_in(l, lne_held); // the channel is off before it follows
        if (left)
            take_offer(c, std::move(offer));
        return 0;
    }
    if (refresh && l.state == held) {
        take_offer(c, std::move(offer));
        return 0;
    }
    if (l.state == dial) { // and then on as in CONNECTED
        phone_enable_media(&c);
        line_event_in(l, lne_retrieve);
    }
    switch (l.state) {
    case connected:
        if (const int status = offer ? follow_offer(c, std::move(offer)) : 0; status != 0)
            return status;
        line_event_in(l, lne_refresh);
        break;
    case holding:
    case held:
    case held_on_dialing:
    case held_on_remote_ringing:
    case idle:
    case call_end:
        resume(c, std::move(offer));
        break;
    default:
        take_offer(c, std::move(offer));
        break;
    }
    return 0;
}

// 0 when the 200 is on its way, else the status that refuses, or no_response.
int accept_reinvite(call& c, osip_transaction_t& transaction, const osip_message_t& invite)
{
    sdp_ptr offer;
    if (get_sdp(invite, offer) < 0)
        return SIP_BAD_REQUEST;
    if (send_response(transaction, build_call_response(transaction, c, SIP_TRYING, c.alias)) < 0)
        return no_response;
    get_p_asserted_identity(invite, c);
    if (offer && renew_channel_for_fax(c, *offer) < 0)
        return SIP_606_NOT_ACCEPTABLE;
    if (const int status = renew_local_sdp(c, offer.get()); status != 0)
        return status;
    sip_dialog_update_as_uas(*c.dialog, invite);

    // Built first, because the line may end the call when it hears of the change.
    message_ptr accepted = build_call_response(transaction, c, SIP_OK, c.alias);
    if (!accepted)
        return no_response;
    if (offer || !settings_of(c).gi_link_test)
        attach_sdp(*accepted, c.local_sdp.get());
    if (!call_is_current(c))
        take_offer(c, std::move(offer));
    else if (const int status = change_call(c, std::move(offer)); status != 0)
        return status;
    transport_keep_invite(phone_of(transaction), invite);
    return send_response(transaction, std::move(accepted)) < 0 ? no_response : 0;
}

// The call is current while the line hears of its re-INVITE, and stays so if the line takes it up.
int reinvite_pending_call(call& c, osip_transaction_t& transaction, const osip_message_t& invite)
{
    line& l = c.line;
    if (line_user_call(l)) {
        LOG("can not reinvite pending call!");
        return SIP_FORBIDDEN;
    }
    LOG("have pending call");
    const bool was_first = klist_first(l.pending_calls) == &c;
    const line_state before = l.state;
    l.cur_call = call_take(c);
    const int status = accept_reinvite(c, transaction, invite);
    if (l.state != before || !l.cur_call)
        return status;
    if (was_first)
        klist_push(l.pending_calls, std::move(l.cur_call));
    else
        klist_push_back(l.pending_calls, std::move(l.cur_call));
    return status;
}

// Where the channel of a call is first set up at the ACK. A call that waits meanwhile stays silent.
media_start start_of(const call& c)
{
    return call_is_current(c) ? media_start::enabled : media_start::disabled;
}

// The library finds a dialog by its Call-ID and the far end's tag alone, and a caller of RFC 2543
// by its Call-ID and addresses; a request in the dialog also carries the tag of our 200, which
// such a caller gives back too (RFC 3261, 12.1.1 and 12.2.2).
bool is_in_dialog(const call& c, const osip_message_t& invite)
{
    const std::string ours = tag_of(invite.to);
    return !ours.empty() && (!c.dialog->local_tag || ours == c.dialog->local_tag);
}

// A repeat of the INVITE that we answered, which comes when none of our 200s has reached the caller
// and we no longer keep that INVITE to absorb its repeats: the caller still waits for the 200.
bool repeats_answered_invite(const call& c, const osip_message_t& invite)
{
    return c.phase == call_phase::up && !c.invite_key.empty() &&
           sip_transaction_key(invite) == c.invite_key && cseq_of(invite) == c.dialog->remote_cseq;
}

int answer_again(call& c, osip_transaction_t& transaction)
{
    message_ptr answer = build_call_response(transaction, c, SIP_OK, c.line.alias);
    if (answer)
        attach_sdp(*answer, c.local_sdp.get());
    return send_response(transaction, std::move(answer)) < 0 ? no_response : 0;
}

// An INVITE that names a call of ours but is not in its dialog. Without our tag, the same request
// come another way is merged (RFC 3261, 8.2.2.2); any other is a further call, which a CANCEL could
// not tell from the first, and is refused as a full line refuses one.
int refuse_outside_dialog(call& c, osip_transaction_t& transaction, const osip_message_t& invite)
{
    if (!tag_of(invite.to).empty()) {
        LOG("bad invite message!");
        return SIP_BAD_REQUEST;
    }
    if (repeats_answered_invite(c, invite))
        return answer_again(c, transaction);
    if (cseq_of(invite) == c.dialog->remote_cseq) {
        LOG("merged request!");
        return SIP_LOOP_DETECTED;
    }
    LOG("the caller's call is here already, send busy!");
    return settings_of(c).gi_gateway != gateway_mode::off ? SIP_SERVICE_UNAVAILABLE : SIP_BUSY_HERE;
}

// A re-INVITE while our answer to the first is still due (RFC 3261, 14.2): a 200 would answer a
// call that the user has not.
int refuse_until_answered(osip_transaction_t& transaction)
{
    constexpr unsigned longest_retry = 10; // seconds
    message_ptr response = build_tagged_reply(transaction, SIP_INTERNAL_SERVER_ERROR);
    if (response)
        add_header(*response, "Retry-After",
                   std::to_string(osip_build_random_number() % (longest_retry + 1)));
    return send_response(transaction, std::move(response)) < 0 ? no_response : 0;
}

} // namespace

int reinvite_process(call& c, osip_transaction_t& transaction, const osip_message_t& invite)
{
    if (!is_in_dialog(c, invite))
        return refuse_outside_dialog(c, transaction, invite);
    if (c.phase == call_phase::calling)
        return SIP_REQUEST_PENDING;
    if (c.phase != call_phase::up)
        return refuse_until_answered(transaction);
    c.answer_unconfirmed = false; // the caller has our 200, so a CANCEL is for this request
    get_remote_party_outband_dtmf_type(invite, c);

    line& l = c.line;
    if (call_is_pending(c)) {
        const int status = reinvite_pending_call(c, transaction, invite);
        line_settle(l);
        return status;
    }
    const kref<call> left{&c};
    const int status = accept_reinvite(c, transaction, invite);
    if (status > 0 && left && call_is_current(c))
        line_event_in(l, lne_retrieve_fail);
    line_settle(l);
    return status;
}

int transport_process_ack(app& agent, const osip_message_t& ack)
{
    LOG("transport process ack");
    call* c = phone_search_any_call_by_dialog_uas(agent.phone, ack);
    if (!c) {
        LOG("can't find call!");
        return 0;
    }
    const line& l = c->line;
    const bool first_ack = std::exchange(c->answer_unconfirmed, false);
    const bool current = call_is_current(*c);
    // A call that waits is set up at its ACK too, with its channel off: nothing later points the
    // channel at the far end, and the call would come back silent.
    if (c->invite_had_sdp && !agent.phone.stun_server.empty() && l.state != line_state::held &&
        (current || first_ack)) {
        phone_start_answered_media(*c, start_of(*c));
        return 1;
    }

    const auto body = first_body(ack);
    if (!body)
        return 0;
    if (!has_content_type(ack, "application/sdp")) {
        LOG("no sdp in message for ack!");
        return 1;
    }
    sdp_ptr answer = read_sdp_body(*body, "sdp errror!");
    if (!answer)
        return 0;
    LOG("line addr:%p", static_cast<const void*>(&l));
    LOG("current call addr:%p", static_cast<void*>(l.cur_call.get()));
    LOG("line state is %d", static_cast<int>(l.state));
    if (!current)
        LOG("call is not current call");
    if (c->invite_had_sdp)
        return current ? 1 : 0;
    c->remote_sdp = std::move(answer);
    phone_init_media(c, codec_source::remote_sdp, start_of(*c));
    return 0;
}

} // namespace gw::sigagent
