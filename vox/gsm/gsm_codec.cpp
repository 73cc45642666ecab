#include "vox/codec/formats.h"
#include "vox/gsm/gsm610.h"

namespace gw::vox {
namespace {

struct gsm_coder : codec_coder {
    gsm_ptr state = gsm610_create();
    bool voiced = false; // the last frame was

    size_t block_size() const { return gsm_frame_samples * bytes_per_sample(type); }
};

bool counts_as_voiced(gsm_coder& coder, byte_view block)
{
    if (vad(coder, block))
        coder.silent_frames = 0;
    else if (coder.silent_frames <= silence_hangover)
        ++coder.silent_frames;
    return coder.silent_frames <= silence_hangover;
}

int gsm_encoder_run(codec_coder& base, pcm_frame& input, byte_span packet)
{
    auto& coder = static_cast<gsm_coder&>(base);
    const byte_span room =
        stamp_packet(packet, !coder.voiced, gsm_format.payload_type, input.timestamp);
    input.timestamp += static_cast<uint32_t>(input.samples.size() / bytes_per_sample(coder.type));

    byte_reader in{input.samples};
    byte_writer out{room};
    while (in.remaining() >= coder.block_size()) {
        const byte_view block = in.bytes(coder.block_size());
        coder.voiced = counts_as_voiced(coder, block);
        if (!coder.voiced)
            return 0;
        const byte_span frame = out.reserve(gsm_frame_bytes);
        if (!out.ok())
            return -1;
        gsm610_encode(*coder.state, coder.type, block, frame);
    }
    return static_cast<int>(packet.size() - out.remaining());
}

int gsm_decode_silence(const gsm_coder& coder, pcm_frame& output)
{
    static constexpr std::array<uint8_t, 2 * gsm_frame_samples> silence{};
    byte_writer out{output.samples};
    while (out.remaining() >= coder.block_size()) {
        pcm_convert(pcm_type::linear, silence, coder.type, out.reserve(coder.block_size()));
        output.timestamp += gsm_frame_samples;
    }
    return static_cast<int>(out.size());
}

int gsm_decoder_run(codec_coder& base, pcm_frame& output, byte_view bytes)
{
    const auto& coder = static_cast<gsm_coder&>(base);
    if (bytes.empty())
        return gsm_decode_silence(coder, output);
    const auto packet = rtp_parse(bytes);
    if (!packet)
        return 0;
    output.timestamp = packet->header.timestamp;
    output.samples.resize(packet->payload.size() / gsm_frame_bytes * coder.block_size());

    byte_reader in{packet->payload};
    byte_writer out{output.samples};
    while (out.remaining() > 0) {
        gsm610_decode(*coder.state, in.bytes(gsm_frame_bytes), coder.type,
                      out.reserve(coder.block_size()));
        output.timestamp += gsm_frame_samples;
    }
    return static_cast<int>(out.size());
}

coder_ptr gsm_create_encoder(const audio_codec&, media_fmt& format, pcm_type type)
{
    if (!is_pcm_type(type))
        return nullptr;
    if (silence_threshold_for(format) == 0)
        format.silence_suppression |= 1;
    coder_ptr coder = std::make_unique<gsm_coder>();
    coder->name = coder_name({"alaw2gsm", "ulaw2gsm", "linear2gsm"}, type);
    coder->type = type;
    coder->encode = gsm_encoder_run;
    coder->silence_threshold = silence_threshold_for(format);
    return coder;
}

coder_ptr gsm_create_decoder(const audio_codec&, const media_fmt&, pcm_type type)
{
    if (!is_pcm_type(type))
        return nullptr;
    coder_ptr coder = std::make_unique<gsm_coder>();
    coder->name = coder_name({"gsm2alaw", "gsm2ulaw", "gsm2linear"}, type);
    coder->type = type;
    coder->decode = gsm_decoder_run;
    return coder;
}

constexpr audio_codec_ops gsm_ops{audio_codec_init, audio_codec_release, gsm_create_encoder,
                                  gsm_create_decoder};

} // namespace

audio_codec_ptr create_gsm_codec()
{
    return audio_codec_ptr{new audio_codec{
        &gsm_ops, "gsm", gsm_format, {pcm_type::linear, pcm_type::alaw, pcm_type::ulaw}}};
}

} // namespace gw::vox
