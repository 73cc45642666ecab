// The DSP's codecs, and their conversions between RTP payloads and the driver's frames.
#include "vox/codec/formats.h"
#include "vox/device/kvdsp_dev.h"

namespace gw::vox {
namespace {

constexpr size_t g711_frame_bytes = 80; // and as many samples
constexpr size_t g729_frame_bytes = 10;
constexpr size_t g729_sid_bytes = 2;

// Copies the bytes with the two of each 16-bit word swapped. Both sides have an even size.
void swap_words(byte_view from, byte_span to)
{
    for (size_t i = 0; i < std::min(from.size(), to.size()); ++i)
        to[i ^ 1] = from[i];
}

void advance(kvdsp_state& state, uint32_t samples)
{
    ++state.write_sequence;
    state.write_timestamp += samples;
}

// `payload` is in the order of the wire. Returns 0 or -1.
int write_frame(kvdsp_state& state, kvdsp::frame_type type, byte_view payload, uint32_t samples)
{
    kvdsp_frame frame{};
    byte_writer out{frame};
    out.le16(static_cast<uint16_t>(type));
    out.u8(static_cast<uint8_t>((payload.size() + 1) / 2));
    out.u8(state.write_sequence);
    out.le16(static_cast<uint16_t>(state.write_timestamp / 2));
    swap_words(payload, out.reserve(kvdsp::max_frame_payload));
    advance(state, samples);
    return kvdsp_write_node(state, frame) < 0 ? -1 : 0;
}

// Every whole frame of `size` bytes; the reader keeps what is left over.
int write_frames(kvdsp_channel& channel, byte_reader& in, size_t size, uint32_t samples)
{
    if (in.remaining() == 0)
        advance(channel.state, samples);
    while (in.remaining() >= size) {
        if (write_frame(channel.state, channel.codec->frame_type(), in.bytes(size), samples) < 0)
            return -1;
    }
    return 0;
}

// What a frame carries, in the order of the wire.
struct frame_content {
    explicit frame_content(const kvdsp_frame& frame) : declared_size{2U * frame[2]}
    {
        swap_words(byte_view{frame}.subspan(kvdsp::frame_header_size), data);
    }
    byte_view first(size_t size) const { return byte_view{data}.first(size); }

    size_t declared_size;
    std::array<uint8_t, kvdsp::max_frame_payload> data{};
};

void gather(kvdsp_channel& channel, byte_view bytes, int frames)
{
    channel.state.gathered.append(bytes);
    channel.state.gathered.frames += frames;
}

int g711_write(kvdsp_channel& channel, byte_view payload)
{
    byte_reader in{payload};
    return write_frames(channel, in, g711_frame_bytes, g711_frame_bytes);
}

bool g711_read(kvdsp_channel& channel, const kvdsp_frame& frame)
{
    gather(channel, frame_content{frame}.first(g711_frame_bytes),
           g711_frame_bytes / ulaw_format.bytes_per_frame);
    return false;
}

int write_g729_sid(kvdsp_state& state, byte_view sid)
{
    DLOG("CNG frame");
    const int result =
        write_frame(state, kvdsp::frame_type::g729, sid, g729_format.samples_per_frame);
    ++state.write_sequence;
    return result;
}

int g729_write(kvdsp_channel& channel, byte_view payload)
{
    byte_reader in{payload};
    if (write_frames(channel, in, g729_frame_bytes, g729_format.samples_per_frame) < 0)
        return -1;
    auto& last = channel.state.last_g729;
    if (in.position() > 0)
        byte_writer{last}.bytes(payload.subspan(in.position() - g729_frame_bytes, last.size()));
    return in.remaining() == g729_sid_bytes ? write_g729_sid(channel.state, in.rest()) : 0;
}

bool g729_read(kvdsp_channel& channel, const kvdsp_frame& frame)
{
    const frame_content content{frame};
    const bool is_sid = content.declared_size == g729_sid_bytes;
    gather(channel, content.first(is_sid ? g729_sid_bytes : g729_frame_bytes), 1);
    return is_sid;
}

int g7231_write(kvdsp_channel& channel, byte_view payload)
{
    const uint32_t samples = g7231_format.samples_per_frame;
    if (payload.empty())
        advance(channel.state, samples);
    while (!payload.empty()) {
        const size_t kind = payload[0] & g7231_kind_bits;
        const size_t size = g7231_frame_bytes[kind];
        // The DSP's frames have no kind for a frame that was not sent.
        if (kind == g7231_kind_bits) {
            DLOG("invalid G.723.1 frame!");
            return -1;
        }
        if (size > payload.size()) {
            DLOG("bad G.723.1 payload!");
            return -1;
        }
        if (write_frame(channel.state, kvdsp::frame_type::g7231, payload.first(size), samples) < 0)
            return -1;
        payload = payload.subspan(size);
    }
    return 0;
}

bool g7231_read(kvdsp_channel& channel, const kvdsp_frame& frame)
{
    const auto [high_rate, low_rate, sid, untransmitted] = g7231_frame_bytes;
    const frame_content content{frame};
    const size_t size = content.declared_size;
    gather(channel, content.first(size == sid || size == high_rate ? size : low_rate), 1);
    return size == sid;
}

int gsm610_write(kvdsp_channel& channel, byte_view payload)
{
    if (payload.empty())
        advance(channel.state, gsm_frame_samples);
    for (byte_reader in{payload}; in.remaining() >= gsm_frame_bytes;) {
        std::array<uint8_t, gsm_frame_samples> samples;
        gsm610_decode(*channel.gsm->decoder, in.bytes(gsm_frame_bytes), pcm_type::ulaw, samples);
        if (g711_write(channel, samples) < 0)
            return -1;
    }
    return 0;
}

bool gsm610_read(kvdsp_channel& channel, const kvdsp_frame& frame)
{
    kvdsp_gather_gsm(channel, frame_content{frame}.first(g711_frame_bytes));
    return false;
}

void gsm610_attach(kvdsp_channel& channel)
{
    channel.gsm.emplace();
}

void gsm610_detach(kvdsp_channel& channel)
{
    channel.gsm.reset();
}

// The first word of a T.38 frame's payload holds its length and flags. They stand unswapped in the
// frame, so in the order of the wire the flags come first.
constexpr size_t t38_prefix_size = kvdsp::t38_header_size - kvdsp::frame_header_size;

int t38fax_write(kvdsp_channel& channel, byte_view packet)
{
    DLOG("write t38 packet: %d", static_cast<int>(packet.size()));
    for (byte_reader in{packet}; in.remaining() > 0;) {
        const byte_view piece = in.bytes(std::min(in.remaining(), kvdsp::max_t38_payload));
        std::array<uint8_t, kvdsp::max_frame_payload> content;
        byte_writer out{content};
        out.u8(in.remaining() == 0 ? kvdsp::t38_last_frame : 0);
        out.u8(static_cast<uint8_t>(piece.size()));
        out.bytes(piece);
        if (write_frame(channel.state, kvdsp::frame_type::t38, out.written(), 0) < 0)
            return -1;
    }
    return 0;
}

bool t38fax_read(kvdsp_channel& channel, const kvdsp_frame& frame)
{
    kvdsp_accumulator& gathered = channel.state.gathered;
    const frame_content content{frame};
    byte_reader in{content.first(t38_prefix_size + kvdsp::max_t38_payload)};
    const bool last = in.u8() & kvdsp::t38_last_frame;
    const byte_view piece = in.bytes(in.u8());
    if (!in.ok() || !gathered.append(piece))
        gathered.damaged = true;
    if (last && gathered.damaged)
        gathered.size = 0;
    if (last)
        DLOG("got t38 packet: %d", static_cast<int>(gathered.size));
    return last;
}

// Its payload type stands for the T.38 version, and its ratio for the flags.
const media_fmt t38fax_format{"t38fax", 0, 0, 8000, kvdsp::max_t38_payload, 0, 1, 0};

constexpr kvdsp_codec voice_codecs[] = {
    {ulaw_format, codec_word_ulaw, 10, 160, g711_write, g711_read},
    {alaw_format, codec_word_alaw, 10, 160, g711_write, g711_read},
    {g729a_format, codec_word_g729, 1, 16, g729_write, g729_read},
    {g729ab_format, codec_word_g729_vad, 1, 16, g729_write, g729_read},
    {g729_format, codec_word_g729, 1, 16, g729_write, g729_read},
    {gsm_format, codec_word_ulaw, 1, 16, gsm610_write, gsm610_read, gsm610_attach, gsm610_detach},
    {g7231_format, codec_word_g7231, 1, 16, g7231_write, g7231_read},
};

constexpr kvdsp_codec t38fax_codecs[] = {
    {t38fax_format, codec_word_t38, 1, 1, t38fax_write, t38fax_read},
};

} // namespace

std::span<const kvdsp_codec> kvdsp_voice_codecs()
{
    return voice_codecs;
}

std::span<const kvdsp_codec> kvdsp_t38fax_codecs()
{
    return t38fax_codecs;
}

int kvdsp_write_node(kvdsp_state& state, byte_view data)
{
    const ssize_t n = ::write(state.node.get(), data.data(), data.size());
    if (n < 0)
        LOGSYSERR();
    return static_cast<int>(n);
}

int kvdsp_write_cng(kvdsp_state& state)
{
    // A node that carries packets reads every write as a packet, so a frame would reach the DSP as
    // a broken one; the comfort-noise packet itself follows.
    if (!state.codec || state.codec->frame_type() != kvdsp::frame_type::g729 ||
        state.carries_packets())
        return 0;
    return write_g729_sid(state, state.last_g729);
}

void kvdsp_gather_gsm(kvdsp_channel& channel, byte_view samples)
{
    if (!channel.gsm)
        return;
    kvdsp_gsm& gsm = *channel.gsm;
    for (const uint8_t sample : samples) {
        gsm.samples[gsm.sample_count++] = sample;
        if (gsm.sample_count < gsm.samples.size())
            continue;
        std::array<uint8_t, gsm_frame_bytes> frame;
        gsm610_encode(*gsm.encoder, pcm_type::ulaw, gsm.samples, frame);
        gather(channel, frame, 1);
        gsm.sample_count = 0;
    }
}

} // namespace gw::vox
