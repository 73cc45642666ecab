// The channels of a media session: their RTP sessions, their scramblers, and the digits they send.
#include "common/scramble.h"
#include "common/text.h"
#include "framework/address.h"
#include "framework/options.h"
#include "vox/codec/rfc2833.h"
#include "vox/media_gw.h"

namespace gw::vox {
namespace {

// Null when the kind is none, or its scrambler cannot be made.
rtp_crypt_ptr create_crypt(const media_session& session, rtp_crypt_kind kind, rtp_session& rtp)
{
    switch (kind) {
    case rtp_crypt_kind::none:
        break;
    case rtp_crypt_kind::fast:
        DLOG("fast crypt enabled!");
        return create_fast_crypt();
    case rtp_crypt_kind::et263:
        DLOG("ET263 crypt enabled");
        return create_et263_crypt();
    case rtp_crypt_kind::vos2000:
        DLOG("VOS2000 crypt enabled!");
        return create_vos2000_crypt(static_cast<uint8_t>(session.callReferenceValue));
    case rtp_crypt_kind::avs:
        DLOG("AVS crypt enabled!");
        return create_avs_crypt(rtp, session.gateway.avs_crypt_port);
    case rtp_crypt_kind::n2c:
        DLOG("N2C crypt enable!");
        return create_n2c_crypt(scramble::n2c_map_method, scramble::n2c_map_mode);
    case rtp_crypt_kind::ecm:
        DLOG("ECM crypt enable!");
        return create_ecm_crypt();
    }
    return nullptr;
}

int set_rtp_crypt(const media_session& session, rtp_crypt_kind kind, rtp_session& rtp)
{
    rtp_crypt_ptr crypt = create_crypt(session, kind, rtp);
    if (!crypt && kind != rtp_crypt_kind::none) {
        LOGFAIL();
        return -1;
    }
    return rtp_set_crypt(rtp, std::move(crypt));
}

int set_crypt_kind(media_session& session, rtp_crypt_kind kind)
{
    // An outgoing call asks before it has a channel, and must learn now if it cannot be scrambled.
    if (session.rtp_sessions.empty() && kind != rtp_crypt_kind::none) {
        const rtp_session_ptr trial = rtp_session_create(0);
        if (!trial || set_rtp_crypt(session, kind, *trial) < 0)
            return -1;
    }
    for (const rtp_session_ptr& rtp : session.rtp_sessions) {
        if (set_rtp_crypt(session, kind, *rtp) < 0)
            return -1;
    }
    session.crypt_kind = kind;
    return 0;
}

rtp_session* create_rtp_session(media_session& session, int32_t id)
{
    rtp_session_ptr rtp = rtp_session_create(id);
    if (!rtp)
        return nullptr;
    rtp_session_set_sdes(*rtp, sdes_item::cname,
                         format("s%04d@%s", id, get_hostname().value_or("").c_str()));
    return session.rtp_sessions.emplace_back(std::move(rtp)).get();
}

// A session that is taken up again lost its scrambler with its last close, and needs it back.
rtp_session* rtp_session_for(media_session& session, int32_t id)
{
    rtp_session* rtp = id != 0 ? media_session_find_rtp_session(session, id) : nullptr;
    if (!rtp)
        rtp = create_rtp_session(session, id);
    if (!rtp || rtp->crypt || session.crypt_kind == rtp_crypt_kind::none)
        return rtp;
    DLOG("rtp crypt enabled");
    return set_rtp_crypt(session, session.crypt_kind, *rtp) < 0 ? nullptr : rtp;
}

uint32_t open_flags_for(int mode)
{
    uint32_t flags = 0;
    if (mode < channel_sends || mode > (channel_sends | channel_receives))
        LOGFAIL();
    else
        flags = (mode & channel_sends ? rtp_open_send : 0) |
                (mode & channel_receives ? rtp_open_receive : 0);
    if (app_getopt("symmetric-rtp") == "1") {
        DLOG("symmetric rtp!");
        flags |= rtp_open_symmetric;
    }
    return flags;
}

int refresh_local_addresses(media_channel& channel)
{
    sockaddr_in rtp{};
    sockaddr_in rtcp{};
    if (channel.rtp.open_count == 0 || rtp_session_get_local_addr(channel.rtp, &rtp, &rtcp) < 0)
        return -1;
    channel.info.local_rtp = rtp;
    channel.info.local_rtcp = rtcp;
    DLOG("local rtp address: %s:%d", host_text(rtp.sin_addr).c_str(), port_of(rtp));
    DLOG("local rtcp address: %s:%d", host_text(rtcp.sin_addr).c_str(), port_of(rtcp));
    return 0;
}

// Holds one open of the RTP session when it succeeds, and none when it fails.
int start_channel(media_channel& channel, const channel_info& request)
{
    if (media_channel_setinfo(channel, request) < 0)
        return -1;
    const int opened = rtp_session_open(channel.rtp, open_flags_for(request.mode));
    if (opened < 0 && opened != -EINPROGRESS)
        return -1;
    if (refresh_local_addresses(channel) == 0)
        return 0;
    rtp_session_close(channel.rtp);
    return -1;
}

std::string address_or_none(const std::optional<sockaddr_in>& address)
{
    return address ? sock_ntop_host(*address) : "<none>";
}

// An RTP session has one watcher. When that goes, another channel that reads the session takes
// over.
void hand_over_watch(const media_channel& leaving)
{
    rtp_callback next;
    for (const media_channel& other : leaving.session.channels) {
        if (&other != &leaving && &other.rtp == &leaving.rtp && other.on_rtp)
            next = other.on_rtp;
    }
    rtp_session_poll(leaving.rtp, rtp_readable, next);
}

int send_digit(rtp_session& rtp, char key, uint8_t payload_type, uint32_t timestamp)
{
    std::optional<rfc2833_event> event = rfc2833_create_event(key);
    if (!event)
        return -1;
    for (bool first = true;; first = false) {
        std::array<uint8_t, rtp_header_size + rfc2833_payload_size> packet;
        byte_writer out{packet};
        // Our own SSRC says that the timestamp is already on the session's clock.
        rtp_write_header({.marker = first,
                          .payload_type = payload_type,
                          .timestamp = timestamp,
                          .ssrc = rtp.ssrc},
                         out);
        if (rfc2833_fill_buffer(*event, out) < 0)
            return rfc2833_destroy(event);
        DLOG("send 2833 packet: payload type = %d size = %d ts=%lu", payload_type,
             static_cast<int>(packet.size()), static_cast<unsigned long>(timestamp));
        if (rtp_send(rtp, packet) < 0)
            return -1;
    }
}

int media_session_process_dtmf(media_session& session, const media_event& event)
{
    // Empty data reads as the payload type 0 and no digits, and so sends nothing.
    byte_reader in{event.data};
    const uint8_t payload_type = in.u8() & rtp_payload_type_bits;
    const std::string digits{in.padded_text(in.remaining())};
    DLOG("RFC2833 event: len=%d payload type=%d data=%s\n", static_cast<int>(event.data.size()),
         payload_type, digits.c_str());
    media_channel* channel = media_session_find_channel(session, event.channel_id);
    if (!channel) {
        LOGFAIL();
        return -1;
    }
    // A channel switched off sends nothing, digits included: its far end holds the call.
    if (!channel->enabled)
        return 0;
    const uint32_t timestamp = rtp_session_get_current_timestamp(channel->rtp);
    for (const char key : digits) {
        if (send_digit(channel->rtp, key, payload_type, timestamp) < 0) {
            LOGFAIL();
            return -1;
        }
    }
    return 0;
}

} // namespace

media_channel* media_session_find_channel(media_session& session, int32_t id)
{
    for (media_channel& channel : session.channels) {
        if (channel.info.channel_id == id)
            return &channel;
    }
    return nullptr;
}

rtp_session* media_session_find_rtp_session(media_session& session, int32_t id)
{
    for (const rtp_session_ptr& rtp : session.rtp_sessions) {
        if (rtp->id == id)
            return rtp.get();
    }
    return nullptr;
}

media_channel* media_channel_open(media_session& session, const channel_info& request)
{
    rtp_session* rtp = rtp_session_for(session, request.rtp_session_id);
    if (!rtp) {
        LOGFAIL();
        return nullptr;
    }
    DLOG("channel_id: %d!", request.channel_id);
    media_channel channel{session, *rtp, {request.channel_id, rtp->id, request.mode}};
    if (start_channel(channel, request) < 0) {
        LOGFAIL();
        return nullptr;
    }
    return &session.channels.emplace_back(std::move(channel));
}

int media_channel_setinfo(media_channel& channel, const channel_info& request)
{
    DLOG("set remote addr: rtp=%s rtcp=%s", address_or_none(request.remote_rtp).c_str(),
         address_or_none(request.remote_rtcp).c_str());
    if (rtp_session_set_remote_addr(channel.rtp, request.remote_rtp, request.remote_rtcp) < 0)
        return -1;
    channel_info& info = channel.info;
    if (request.remote_rtp)
        info.remote_rtp = request.remote_rtp;
    if (request.remote_rtcp)
        info.remote_rtcp = request.remote_rtcp;
    if (request.rtp_session_id != info.rtp_session_id)
        channel.rtp.id = info.rtp_session_id = request.rtp_session_id;
    if (request.channel_id > 0 && request.channel_id != info.channel_id) {
        DLOG("pre-opened channel_id: %d, real channel_id: %d", info.channel_id, request.channel_id);
        info.channel_id = request.channel_id;
    }
    refresh_local_addresses(channel);
    return 0;
}

void media_channel_free(media_channel& channel)
{
    DLOG("stop channel: %d", channel.info.channel_id);
    if (channel.on_rtp)
        hand_over_watch(channel);
    rtp_session_close(channel.rtp);
    if (channel.device)
        channel.device->ops->close(*channel.device, channel.device_channel);
    channel.session.channels.remove_if([&](const media_channel& c) { return &c == &channel; });
}

void media_channel_watch(media_channel& channel, rtp_callback function)
{
    // What arrived while nobody listened would go on the air as seconds of stale speech.
    if (!channel.rtp.transport->rtp.on_readable)
        rtp_discard_pending(channel.rtp);
    channel.on_rtp = function;
    rtp_session_poll(channel.rtp, rtp_readable, function);
}

int media_session_set_attr(media_session& session, std::string_view name, std::string_view value)
{
    DLOG("name=\"%s\" value=\"%s\"", std::string{name}.c_str(), std::string{value}.c_str());
    if (name == "crypt") {
        const auto kind = rtp_crypt_kind_named(value);
        return kind ? set_crypt_kind(session, *kind) : -1;
    }
    if (name == "callReferenceValue") {
        session.callReferenceValue = static_cast<uint16_t>(leading_int(value));
        return 0;
    }
    return -1;
}

int media_session_process_request(media_session& session, const media_event& event)
{
    return event.type == vox_event_dtmf ? media_session_process_dtmf(session, event) : -1;
}

} // namespace gw::vox
