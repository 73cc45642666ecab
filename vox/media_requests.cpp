// The requests of a media session and their replies.
#include "vox/media_gw.h"

#include <sys/socket.h>

#include <cstdio>

namespace gw::vox {
namespace {

// A payload under construction, which begins with its type.
struct reply {
    explicit reply(vox_message type) { out.u8(static_cast<uint8_t>(type)); }

    std::array<uint8_t, vox_max_request> buffer{};
    byte_writer out{buffer};
};

// Never waits: a client that lets its replies pile up loses its session, and holds nobody up.
int media_session_send_packet(media_session& session, byte_view payload)
{
    std::array<uint8_t, sizeof(uint16_t) + vox_max_request> message;
    byte_writer out{message};
    out.le16(static_cast<uint16_t>(payload.size()));
    out.bytes(payload);
    DLOG("type=%d", payload.front());
    const ssize_t n =
        ::send(session.socket.get(), message.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n != std::ssize(out.written())) {
        LOGSYSERR();
        media_session_close(session);
        return -1;
    }
    DLOG("packet sent: size=%d", static_cast<int>(n));
    return 0;
}

int media_session_send_error(media_session& session, std::string_view text)
{
    LOGFAIL();
    reply error{vox_message::error};
    error.out.text(text);
    error.out.u8(0);
    return media_session_send_packet(session, error.out.written());
}

int media_session_send_ack(media_session& session, vox_message type)
{
    return media_session_send_packet(session, reply{type}.out.written());
}

int send_channel_info(media_channel& channel, reply& answer)
{
    if (encode_channel_info(channel.info, answer.out) < 0)
        return media_session_send_error(channel.session, "internal error");
    return media_session_send_packet(channel.session, answer.out.written());
}

int32_t read_channel_id(byte_reader& in)
{
    return static_cast<int32_t>(in.le32());
}

int on_get_info(media_session& session)
{
    reply answer{vox_message::info};
    const auto& info = session.gateway.info;
    if (!info || encode_media_gateway_info(*info, answer.out) < 0)
        return media_session_send_error(session, "internal error");
    return media_session_send_packet(session, answer.out.written());
}

int on_open_channel(media_session& session, byte_reader& in)
{
    channel_info request;
    if (decode_channel_info(in, request) < 0)
        return media_session_send_error(session, "invalid request");
    const auto& format = request.format;
    if (format)
        DLOG("fmt %s frames_per_packet %d\n", format->name.c_str(), format->frames_per_packet);
    else
        DLOG("no fmt!");

    media_channel* channel = media_channel_open(session, request);
    if (!channel)
        return media_session_send_error(session, "operation failed");
    std::printf("open chanel: %d %s\n", channel->info.channel_id,
                format ? format->name.c_str() : "<<no fmt>>");
    std::fflush(stdout);
    reply answer{vox_message::channel_opened};
    return send_channel_info(*channel, answer);
}

int on_set_channel_info(media_session& session, byte_reader& in)
{
    const int32_t id = read_channel_id(in);
    channel_info request;
    if (decode_channel_info(in, request) < 0)
        return media_session_send_error(session, "invalid request");
    media_channel* channel = media_session_find_channel(session, id);
    if (!channel) {
        DLOG("invalid channel id: %d", id);
        return media_session_send_error(session, "invalid channel id");
    }
    if (media_channel_setinfo(*channel, request) < 0)
        return media_session_send_error(session, "operation failed");
    reply answer{vox_message::channel_info_set};
    answer.out.le32(static_cast<uint32_t>(channel->info.channel_id));
    return send_channel_info(*channel, answer);
}

int set_conference(media_channel& channel, bool member)
{
    const auto conference = channel.device->ops->conference;
    const int result =
        conference ? conference(*channel.device, channel.device_channel, member) : -1;
    channel.in_conference = member && result >= 0;
    return result;
}

int on_set_channel_mode(media_session& session, byte_reader& in)
{
    media_channel* channel = media_session_find_channel(session, read_channel_id(in));
    const channel_mode mode{in.u8()};
    if (!in.ok() || !channel)
        return media_session_send_error(session, "invalid channel id");
    if (mode == channel_mode::conference) {
        DLOG("conference mode");
        if (!channel->device)
            return media_session_send_error(session, "no format");
        if (set_conference(*channel, true) < 0)
            return media_session_send_error(session, "operation failed");
    } else if (mode == channel_mode::off && channel->in_conference) {
        set_conference(*channel, false);
    }
    const bool enabled = mode != channel_mode::off;
    // Taken off hold, the peer may send from another port of its NAT than before.
    if (enabled && !channel->enabled)
        rtp_session_learn_anew(channel->rtp);
    channel->enabled = enabled;
    return media_session_send_ack(session, vox_message::channel_mode_set);
}

int on_close_channel(media_session& session, byte_reader& in)
{
    media_channel* channel = media_session_find_channel(session, read_channel_id(in));
    if (!in.ok() || !channel)
        return media_session_send_error(session, "invalid channel id");
    media_channel_free(*channel);
    return media_session_send_ack(session, vox_message::channel_closed);
}

// The gateway has no source of events.
int media_session_select_event(media_session&, byte_view)
{
    return -1;
}

int on_select_events(media_session& session, byte_reader& in)
{
    if (media_session_select_event(session, in.rest()) < 0)
        return media_session_send_error(session, "request event not support");
    return media_session_send_ack(session, vox_message::events_selected);
}

int on_send_event(media_session& session, byte_reader& in)
{
    const media_event event{
        .type = in.u8(), .channel_id = read_channel_id(in), .data = in.bytes(in.le16())};
    if (!in.ok() || media_session_process_request(session, event) < 0)
        return media_session_send_error(session, "process request failed");
    return media_session_send_ack(session, vox_message::event_sent);
}

int on_set_session_attribute(media_session& session, byte_reader& in)
{
    const std::string_view name = in.padded_text(in.u8());
    const std::string_view value = in.padded_text(in.u8());
    if (!in.ok() || media_session_set_attr(session, name, value) < 0)
        return media_session_send_error(session, "process request failed");
    return media_session_send_ack(session, vox_message::session_attribute_set);
}

} // namespace

int media_session_process_packet(media_session& session, byte_view payload)
{
    byte_reader in{payload};
    switch (vox_message{in.u8()}) {
    case vox_message::get_info:
        return on_get_info(session);
    case vox_message::open_channel:
        return on_open_channel(session, in);
    case vox_message::set_channel_info:
        return on_set_channel_info(session, in);
    case vox_message::set_channel_mode:
        return on_set_channel_mode(session, in);
    case vox_message::close_channel:
        return on_close_channel(session, in);
    case vox_message::select_events:
        return on_select_events(session, in);
    case vox_message::send_event:
        return on_send_event(session, in);
    case vox_message::set_session_attribute:
        return on_set_session_attribute(session, in);
    default:
        return media_session_send_error(session, "unknown request");
    }
}

} // namespace gw::vox
