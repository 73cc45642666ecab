// Which channel of a DSP node reads and which writes. The node's codec follows them.
#include "framework/loop.h"
#include "framework/options.h"
#include "platform/board.h"
#include "vox/device/kvdsp_dev.h"

namespace gw::vox {
namespace {

constexpr uint32_t codec_word_ulaw_5ms = 0x28;
constexpr uint32_t codec_word_alaw_5ms = 0x10028;

// More than any driver holds; a node that never runs dry must not stop the loop.
constexpr int max_stale_reads = 1024;

int set_codec(const kvdsp_state& state, uint32_t word)
{
    while (platform::device_request_word(state.node.get(), kvdsp::request_codec, word) < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            LOGSYSERR();
            return -1;
        }
    }
    return 0;
}

// The word with which the DSP suppresses silence, when the option asks for that.
std::optional<uint32_t> forced_vad_word(uint32_t word)
{
    if (app_getopt("vad") != "1")
        return std::nullopt;
    if (word == codec_word_g729)
        return codec_word_g729_vad;
    if (word == codec_word_g7231)
        return codec_word_g7231_vad;
    return std::nullopt;
}

// How many of the DSP's frames make one packet. The formats count G.711 in frames of 1 ms.
int set_read_threshold(const kvdsp_channel& channel, uint32_t word)
{
    int frames = channel.format.frames_per_packet;
    DLOG("frames per packet: %d\n", frames);
    if (channel.gsm)
        frames *= channel.format.ms_per_frame;
    if (word == codec_word_ulaw_5ms || word == codec_word_alaw_5ms)
        frames /= 5;
    else if (word == codec_word_ulaw || word == codec_word_alaw)
        frames /= 10;
    DLOG("read threshold: %d", frames);
    if (platform::device_request_word(channel.state.node.get(), kvdsp::request_read_threshold,
                                      static_cast<uint32_t>(frames)) == 0)
        return 0;
    LOGSYSERR();
    return -1;
}

int set_poll_codec(kvdsp_state& state, const kvdsp_channel& channel)
{
    const kvdsp_codec& codec = *channel.codec;
    const auto vad_word = forced_vad_word(codec.word);
    uint32_t word = vad_word.value_or(codec.word) | (codec.is_t38() ? channel.format.ratio & 1 : 0);
    uint32_t vad[] = {vad_word.has_value(), word};
    if (platform::device_request_words(state.node.get(), kvdsp::request_vad, vad) < 0)
        LOGSYSERR();

    if (state.packet_interface && !codec.is_t38()) {
        DLOG("using new dsp io interface");
        if (set_read_threshold(channel, word) < 0)
            return -1;
        word |= kvdsp::codec_packet_interface;
    }
    word |= kvdsp::codec_master;
    DLOG("set_poll_codec(%d): 0x%x", state.index, word);
    if (set_codec(state, word) < 0)
        return -1;
    state.codec_word = word;
    state.codec = &codec;
    return 0;
}

void disable_if_idle(kvdsp_state& state)
{
    if (state.read_channel || state.write_channel)
        return;
    DLOG("set codec to CODEC_DISABLE");
    set_codec(state, kvdsp::codec_disabled);
    state.codec_word = kvdsp::codec_disabled;
    state.codec = nullptr;
}

// `holder` has the role now. The node's other device must have neither.
bool may_take_role(const kvdsp_channel& channel, const kvdsp_channel* holder)
{
    const auto is_foreign = [&](const kvdsp_channel* other) {
        return other && &other->device != &channel.device;
    };
    if (channel.codec && (!holder || holder == &channel) &&
        !is_foreign(channel.state.read_channel) && !is_foreign(channel.state.write_channel))
        return true;
    LOGFAIL();
    return false;
}

// The DSP records as long as it has a codec, also while the node only plays. What it heard then
// must not go out as the start of the next transmission.
void discard_stale_input(const kvdsp_state& state)
{
    uint8_t stale[rtp_max_packet];
    for (int reads = 0; reads < max_stale_reads; ++reads) {
        if (::read(state.node.get(), stale, sizeof stale) <= 0)
            break;
    }
}

int take_read_role(kvdsp_channel& channel, device_callback function)
{
    kvdsp_state& state = channel.state;
    if (!may_take_role(channel, state.read_channel))
        return -1;
    if (!state.read_channel)
        discard_stale_input(state);
    if (set_poll_codec(state, channel) < 0)
        return -1;
    channel.read_callback = function;
    if (channel.gsm)
        channel.gsm->sample_count = 0;
    state.gathered.restart();
    state.gathered.target = std::max<int>(channel.format.frames_per_packet, 1);
    DLOG("r_buffer size=%d r_fpp=%d", state.gathered.target * channel.format.bytes_per_frame,
         state.gathered.target);
    state.read_channel = &channel;
    DLOG("read channel set to %p(%d)", static_cast<void*>(&channel), channel.number);
    register_sock(state.node.get(), sock_readable, {state, kvdsp_dev_poll_callback});
    return 0;
}

int take_write_role(kvdsp_channel& channel)
{
    kvdsp_state& state = channel.state;
    if (!may_take_role(channel, state.write_channel) || set_poll_codec(state, channel) < 0)
        return -1;
    kvdsp_flush_playout(state);
    state.has_written = false;
    state.write_sequence = 0;
    state.write_timestamp = 0;
    state.packet_sequence = 0;
    state.write_channel = &channel;
    DLOG("write channel set to %p(%d)", static_cast<void*>(&channel), channel.number);
    return 0;
}

int give_up_read_role(kvdsp_channel& channel)
{
    kvdsp_state& state = channel.state;
    if (state.read_channel != &channel) {
        DLOG("channel(%d) read callback aready NULL", channel.number);
        return 0;
    }
    channel.read_callback = {};
    state.read_channel = nullptr;
    unregister_sock(state.node.get(), {state, kvdsp_dev_poll_callback});
    DLOG("channel(%d) read callback set to NULL", channel.number);
    disable_if_idle(state);
    return 0;
}

int give_up_write_role(kvdsp_channel& channel)
{
    kvdsp_state& state = channel.state;
    if (state.write_channel != &channel) {
        DLOG("channel(%d) write callback aready NULL", channel.number);
        return 0;
    }
    kvdsp_flush_playout(state);
    state.write_channel = nullptr;
    DLOG("channel(%d) write callback set to NULL", channel.number);
    disable_if_idle(state);
    return 0;
}

} // namespace

// The DSP takes packets as they come, so a callback for writing is never called.
int kvdsp_dev_poll(kvdsp_dev& device, int number, int events, device_callback function)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    if ((events & device_readable) &&
        (function ? take_read_role(*channel, function) : give_up_read_role(*channel)) < 0)
        return -1;
    if (events & device_writable)
        return function ? take_write_role(*channel) : give_up_write_role(*channel);
    return 0;
}

void kvdsp_give_up_roles(kvdsp_channel& channel)
{
    if (channel.state.read_channel == &channel)
        give_up_read_role(channel);
    if (channel.state.write_channel == &channel)
        give_up_write_role(channel);
}

kvdsp_channel* kvdsp_begin_write(kvdsp_dev& device, int number)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel)
        return nullptr;
    kvdsp_state& state = channel->state;
    if (state.write_channel != channel && take_write_role(*channel) < 0)
        return nullptr;
    if (!std::exchange(state.has_written, true)) {
        // portwarden may have played a prompt or a tone on the node meanwhile.
        DLOG("set master codec");
        set_codec(state, state.codec_word | kvdsp::codec_master);
        DLOG("stop tone");
        if (platform::device_request_word(state.node.get(), kvdsp::request_tone, 0) < 0)
            LOGSYSERR();
    }
    return channel;
}

} // namespace gw::vox
