// From RTP packets to the DSP's node: voice, comfort noise and telephone events.
#include "common/inet.h"
#include "vox/codec/formats.h"
#include "vox/codec/rfc2833.h"
#include "vox/device/kvdsp_dev.h"
#include "vox/rtp/rtp_session.h"

namespace gw::vox {
namespace {

constexpr size_t rtp_timestamp_offset = 4;

// Peers use these for telephone events whatever was agreed.
constexpr uint8_t usual_event_payload_types[] = {101, 96};

constexpr auto min_playout_delay = 30ms;
constexpr auto max_playout_delay = 250ms;
constexpr size_t max_buffered_packet = 1000;
constexpr auto playout_period = 10ms;

std::optional<rtp_packet> checked_packet(byte_view bytes)
{
    const auto packet = rtp_parse(bytes);
    if (!packet || packet->payload.empty() || rtp_version_of(bytes) != rtp_version)
        return std::nullopt;
    return packet;
}

void kvdsp_gen_dtmf(const kvdsp_state& state, uint8_t event)
{
    const char notice[] = {'D', 'T', 'M', 'F', ' ', dtmf_keys[event]};
    DLOG("send dtmf %c", dtmf_keys[event]);
    if (::sendto(state.notice_socket.get(), notice, sizeof notice, MSG_DONTWAIT,
                 as_sockaddr(state.notice_address), sizeof state.notice_address) < 0)
        LOGSYSERR();
}

void note_event(kvdsp_state& state, const kvdsp_event& event, uint32_t start)
{
    // The timestamps of another source, such as the next call, say nothing about the last event.
    auto& last = state.last_event;
    const bool repeats = last && last->ssrc == event.ssrc && last->code == event.code &&
                         timestamp_distance(start, last->end) <= 0;
    if (!repeats)
        kvdsp_gen_dtmf(state, event.code);
    if (!repeats || timestamp_distance(event.end, last->end) > 0)
        last = event;
}

int process_rfc2833_packet(kvdsp_state& state, const rtp_packet& packet)
{
    uint32_t start = packet.header.timestamp;
    for (byte_reader in{packet.payload}; in.remaining() >= rfc2833_payload_size;) {
        const uint8_t code = in.u8();
        in.skip(1);
        const uint32_t end = start + in.be16();
        if (code < dtmf_keys.size()) {
            DLOG("process dtmf event: %d\n", code);
            note_event(state, {packet.header.ssrc, code, end}, start);
        } else {
            DLOG("Unknown event: %d", code);
        }
        start = end;
    }
    return 0;
}

bool has_started_over(const kvdsp_timeline& line, uint16_t sequence)
{
    const auto udelta = static_cast<uint16_t>(sequence - line.newest_sequence);
    return udelta >= rtp_max_dropout && udelta <= rtp_seq_mod - rtp_max_misorder;
}

// The timestamps of the next source, or of one that started over, have nothing to do with the last
// one's (RFC 3550, 5.1), and a DSP that buffers would take them for sound that is late, or due
// later. Such a source goes on where the line is now, never over sound still to be played, and
// keeps its own spacing from there; the first keeps its timestamps as they are.
uint32_t on_timeline(kvdsp_state& state, const rtp_header& header)
{
    kvdsp_timeline& line = state.timeline;
    const monotonic_time now = platform::now();
    if (header.ssrc != line.ssrc || has_started_over(line, header.sequence)) {
        if (line.ssrc) {
            const auto elapsed = std::chrono::duration_cast<rtp_ticks>(now - line.newest_time);
            const uint32_t here = line.newest + static_cast<uint32_t>(elapsed.count());
            line.offset =
                (timestamp_distance(here, line.end) > 0 ? here : line.end) - header.timestamp;
        }
        line.ssrc = header.ssrc;
        line.newest_sequence = header.sequence;
        line.newest = line.end = header.timestamp + line.offset;
        line.newest_time = now;
    }
    const uint32_t timestamp = header.timestamp + line.offset;
    const auto udelta = static_cast<uint16_t>(header.sequence - line.newest_sequence);
    if (udelta < rtp_max_dropout)
        line.newest_sequence = header.sequence;
    if (timestamp_distance(timestamp, line.newest) > 0) {
        line.newest = timestamp;
        line.newest_time = now;
    }
    return timestamp;
}

void note_written(kvdsp_timeline& line, uint32_t end)
{
    if (timestamp_distance(end, line.end) > 0)
        line.end = end;
}

// G.723.1 frames are as long as their kind makes them; a frame cut short plays nothing.
size_t g7231_frames_in(byte_view payload)
{
    size_t frames = 0;
    for (size_t at = 0; at < payload.size(); ++frames) {
        at += g7231_frame_bytes[payload[at] & g7231_kind_bits];
        if (at > payload.size())
            return frames;
    }
    return frames;
}

// How long the voice in a packet plays.
uint32_t samples_in(const kvdsp_channel& channel, const rtp_packet& packet)
{
    const media_fmt& format = channel.format;
    if (packet.header.payload_type != format.payload_type || format.bytes_per_frame == 0)
        return 0;
    const size_t frames = channel.codec->word == codec_word_g7231
                              ? g7231_frames_in(packet.payload)
                              : packet.payload.size() / format.bytes_per_frame;
    return static_cast<uint32_t>(frames * format.samples_per_frame);
}

bool is_event_type(const kvdsp_channel& channel, uint8_t type)
{
    return type == channel.rfc2833_payload_type ||
           std::count(std::begin(usual_event_payload_types), std::end(usual_event_payload_types),
                      type) > 0;
}

// For a packet that is not in the channel's codec.
int process_side_packet(kvdsp_channel& channel, const rtp_packet& packet)
{
    const uint8_t type = packet.header.payload_type;
    if (is_event_type(channel, type)) {
        DLOG("rfc2833 packet received!");
        return process_rfc2833_packet(channel.state, packet);
    }
    if (type == channel.rfc3389_payload_type) {
        DLOG("rfc3389 packet received!");
        kvdsp_state& state = channel.state;
        state.write_timestamp = on_timeline(state, packet.header);
        const int result = kvdsp_write_cng(state);
        note_written(state.timeline, state.write_timestamp);
        return result;
    }
    DLOG("invalid payload type(%d): %d", channel.format.payload_type, type);
    return -1;
}

int play(kvdsp_channel& channel, const rtp_packet& packet)
{
    kvdsp_state& state = channel.state;
    state.write_timestamp = on_timeline(state, packet.header);
    const int result = channel.codec->write(channel, packet.payload);
    note_written(state.timeline, state.write_timestamp);
    return result;
}

// Hands the DSP every packet that is due.
void playout_callback(kvdsp_state& state)
{
    kvdsp_playout& playout = state.playout;
    jitter_buffer& buffer = *playout.buffer;
    const monotonic_time now = platform::now();
    while (true) {
        const bool was_waiting = buffer.waiting;
        const auto elapsed = std::chrono::duration_cast<rtp_ticks>(now - playout.start_time);
        const uint32_t position = playout.start_timestamp + static_cast<uint32_t>(elapsed.count());
        if (!jitter_buffer_load(buffer, position))
            break;
        const jitter_frame& frame = *buffer.loaded;
        if (was_waiting || jitter_position_is_lost(frame, position)) {
            playout.start_timestamp = frame.timestamp;
            playout.start_time = now;
        }
        if (const auto packet = rtp_parse(frame.bytes()))
            play(*state.write_channel, *packet);
    }
    if (jitter_buffer_is_empty(buffer)) {
        stop_timer(*playout.timer);
        playout.running = false;
    }
}

// False when the packet is to be played at once.
bool hold_back(kvdsp_state& state, const rtp_header& header, byte_view bytes)
{
    kvdsp_playout& playout = state.playout;
    if (!playout.buffer)
        return false;
    if (std::exchange(playout.ssrc, header.ssrc) != header.ssrc)
        kvdsp_flush_playout(state);
    if (!jitter_buffer_insert(*playout.buffer, header.sequence, header.timestamp, bytes))
        return false;
    if (!std::exchange(playout.running, true))
        start_timer(*playout.timer, timer_repeat);
    return true;
}

// The DSP knows no GSM, so it gets a mu-law packet for each frame.
int write_gsm_as_packets(kvdsp_channel& channel, kvdsp_gsm& gsm, const rtp_packet& packet,
                         uint32_t timestamp)
{
    rtp_header header = packet.header;
    header.payload_type = ulaw_format.payload_type;
    header.timestamp = timestamp;
    for (byte_reader in{packet.payload}; in.remaining() >= gsm_frame_bytes;) {
        std::array<uint8_t, rtp_header_size + gsm_frame_samples> converted;
        byte_writer out{converted};
        header.sequence = channel.state.packet_sequence++;
        rtp_write_header(header, out);
        gsm610_decode(*gsm.decoder, in.bytes(gsm_frame_bytes), pcm_type::ulaw,
                      out.reserve(gsm_frame_samples));
        if (kvdsp_write_node(channel.state, converted) < 0)
            return -1;
        header.timestamp += gsm_frame_samples;
    }
    return 0;
}

int taken(byte_view packet, int result)
{
    return result < 0 ? -1 : static_cast<int>(packet.size());
}

} // namespace

void kvdsp_create_playout(kvdsp_state& state)
{
    state.playout.buffer =
        jitter_buffer_create(min_playout_delay, max_playout_delay, max_buffered_packet);
    state.playout.timer = create_timer(playout_period, {state, playout_callback});
}

void kvdsp_flush_playout(kvdsp_state& state)
{
    if (!state.playout.buffer)
        return;
    jitter_buffer_flush(*state.playout.buffer);
    stop_timer(*state.playout.timer);
    state.playout.running = false;
}

int kvdsp_dev_write(kvdsp_dev& device, int number, byte_view bytes)
{
    kvdsp_channel* channel = kvdsp_begin_write(device, number);
    if (!channel)
        return -1;
    const auto packet = checked_packet(bytes);
    if (!packet) {
        DLOG("invalid rtp packet!");
        return -1;
    }
    if (packet->header.payload_type != channel->format.payload_type)
        return taken(bytes, process_side_packet(*channel, *packet));
    return taken(bytes,
                 hold_back(channel->state, packet->header, bytes) ? 0 : play(*channel, *packet));
}

int kvdsp_rtpdata_write(kvdsp_dev& device, int number, byte_view bytes)
{
    kvdsp_channel* channel = kvdsp_begin_write(device, number);
    if (!channel)
        return -1;
    kvdsp_state& state = channel->state;
    const auto packet = rtp_parse(bytes);
    if (!packet || bytes.size() > rtp_max_packet)
        return kvdsp_write_node(state, bytes);
    const uint32_t timestamp = on_timeline(state, packet->header);
    note_written(state.timeline, timestamp + samples_in(*channel, *packet));
    if (channel->gsm && packet->header.payload_type == channel->format.payload_type)
        return taken(bytes, write_gsm_as_packets(*channel, *channel->gsm, *packet, timestamp));
    std::array<uint8_t, rtp_max_packet> moved;
    std::copy(bytes.begin(), bytes.end(), moved.begin());
    byte_writer{byte_span{moved}.subspan(rtp_timestamp_offset)}.be32(timestamp);
    return kvdsp_write_node(state, byte_view{moved}.first(bytes.size()));
}

int kvdsp_dev_skip(kvdsp_dev& device, int number, byte_view packet)
{
    kvdsp_channel* channel = kvdsp_begin_write(device, number);
    return channel ? taken(packet, channel->codec->write(*channel, {})) : -1;
}

int kvdsp_rtp2raw(kvdsp_dev& device, int number, byte_view bytes)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    const auto packet = checked_packet(bytes);
    if (!packet) {
        DLOG("invalid rtp packet! pktlen=%d version=%d", static_cast<int>(bytes.size()),
             rtp_version_of(bytes));
        return -1;
    }
    if (packet->header.payload_type == channel->format.payload_type)
        return 0;
    return process_side_packet(*channel, *packet);
}

} // namespace gw::vox
