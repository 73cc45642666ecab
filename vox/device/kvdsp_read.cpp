// From the DSP's node to RTP packets.
#include "framework/loop.h"
#include "vox/device/kvdsp_dev.h"

namespace gw::vox {
namespace {

constexpr size_t frame_timestamp_offset = 4;

// A frame has only the low 16 bits.
void extend_timestamp(kvdsp_state& state, const kvdsp_frame& frame)
{
    const uint16_t low = byte_reader{byte_view{frame}.subspan(frame_timestamp_offset)}.le16();
    state.read_timestamp += static_cast<uint16_t>(low - state.read_timestamp);
}

void take_frame(kvdsp_state& state, const kvdsp_frame& frame)
{
    kvdsp_channel& channel = *state.read_channel;
    kvdsp_accumulator& gathered = state.gathered;
    if (!std::exchange(gathered.started, true))
        extend_timestamp(state, frame);
    if (!channel.codec->read(channel, frame) && gathered.frames < gathered.target)
        return;
    channel.read_callback(channel.device, device_readable, 2 * state.read_timestamp);
    gathered.restart();
}

// The gathered payload behind this header, which gets the channel's payload type and marker.
int deliver(kvdsp_channel& channel, const rtp_header& header, byte_span buffer)
{
    kvdsp_accumulator& gathered = channel.state.gathered;
    if (gathered.size == 0)
        return 0;
    byte_writer out{buffer};
    rtp_write_header(header, out);
    out.bytes(gathered.payload());
    if (!out.ok()) {
        LOGFAIL();
        return -1;
    }
    gathered.restart();
    kvdsp_raw2rtp(channel.device, channel.number, buffer);
    return static_cast<int>(out.size());
}

} // namespace

bool kvdsp_accumulator::append(byte_view bytes)
{
    byte_writer out{byte_span{data}.subspan(size)};
    out.bytes(bytes);
    size += out.size();
    return out.ok();
}

void kvdsp_accumulator::restart()
{
    size = 0;
    frames = 0;
    started = false;
    damaged = false;
}

void kvdsp_dev_poll_callback(kvdsp_state& state, int events, int fd)
{
    // A driver that has gone would be reported without end. The next poll listens again.
    if (events & sock_error) {
        LOGFAIL();
        unregister_sock(fd, {state, kvdsp_dev_poll_callback});
    } else if (state.carries_packets()) {
        state.read_channel->read_callback(state.read_channel->device, device_readable, 0);
    } else {
        kvdsp_frame frame;
        while (state.read_channel && ::read(fd, frame.data(), frame.size()) == std::ssize(frame))
            take_frame(state, frame);
    }
}

kvdsp_channel* kvdsp_reader(kvdsp_dev& device, int number)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel || channel == channel->state.read_channel)
        return channel;
    LOGFAIL();
    return nullptr;
}

int kvdsp_dev_read(kvdsp_dev& device, int number, byte_span buffer)
{
    kvdsp_channel* channel = kvdsp_reader(device, number);
    if (!channel)
        return -1;
    // The sequence number is for the jitter buffer of another node that plays the packet.
    kvdsp_state& state = channel->state;
    const rtp_header header{.sequence = state.read_sequence,
                            .timestamp = 2 * state.read_timestamp,
                            .ssrc = static_cast<uint32_t>(state.index)};
    const int length = deliver(*channel, header, buffer);
    if (length > 0)
        ++state.read_sequence;
    return length;
}

int kvdsp_rtpdata_read(kvdsp_dev& device, int number, byte_span buffer)
{
    kvdsp_channel* channel = kvdsp_reader(device, number);
    if (!channel)
        return -1;
    const ssize_t n = ::read(channel->state.node.get(), buffer.data(), buffer.size());
    if (n < 0) {
        LOGSYSERR();
        return -1;
    }
    const auto packet = rtp_parse(buffer.first(static_cast<size_t>(n)));
    if (!packet)
        return 0;
    if (!channel->gsm)
        return static_cast<int>(n);
    kvdsp_gather_gsm(*channel, packet->payload);
    return deliver(*channel, packet->header, buffer);
}

int kvdsp_raw2rtp(kvdsp_dev& device, int number, byte_span packet)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel || packet.size() < rtp_header_size)
        return -1;
    const bool marker = std::exchange(channel->marker_pending, false) || packet[1] & rtp_marker_bit;
    packet[1] = static_cast<uint8_t>((marker ? rtp_marker_bit : 0) |
                                     (channel->format.payload_type & rtp_payload_type_bits));
    return 0;
}

} // namespace gw::vox
