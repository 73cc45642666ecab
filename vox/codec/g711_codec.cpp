#include "vox/codec/audio_codec.h"
#include "vox/codec/formats.h"

namespace gw::vox {
namespace {

// Even in a long silence this frame goes out, so that the peer does not take the call for dead.
constexpr int silence_refresh = 100;

struct g711_coder : codec_coder {
    pcm_type law = pcm_type::alaw;
    uint8_t payload_type = 0;
};

int g711_encode(codec_coder& base, pcm_frame& input, byte_span packet)
{
    auto& coder = static_cast<g711_coder&>(base);
    const auto prepared = rtp_parse(packet);
    if (!prepared)
        return -1;
    const uint32_t timestamp = input.timestamp;
    input.timestamp += static_cast<uint32_t>(input.samples.size() / bytes_per_sample(coder.type));

    if (!vad(coder, input.samples)) {
        ++coder.silent_frames;
        if (coder.silent_frames > silence_hangover && coder.silent_frames < silence_refresh)
            return 0;
    }
    const bool resumes = coder.silent_frames > silence_hangover;
    if (resumes)
        coder.silent_frames = 0;

    const byte_span room =
        stamp_packet(packet, prepared->header.marker || resumes, coder.payload_type, timestamp);
    const size_t size = pcm_convert(coder.type, input.samples, coder.law, room);
    return static_cast<int>(packet.size() - room.size() + size);
}

int g711_decode(codec_coder& base, pcm_frame& output, byte_view bytes)
{
    const auto& coder = static_cast<g711_coder&>(base);
    if (bytes.empty()) {
        output.timestamp += static_cast<uint32_t>(cng(coder.type, output.samples));
        return static_cast<int>(output.samples.size());
    }
    const auto packet = rtp_parse(bytes);
    if (!packet)
        return 0;
    output.timestamp = packet->header.timestamp;
    if (packet->header.payload_type != coder.payload_type)
        return 0;
    output.samples.resize(packet->payload.size() * bytes_per_sample(coder.type));
    return static_cast<int>(pcm_convert(coder.law, packet->payload, coder.type, output.samples));
}

coder_ptr create_g711_coder(const audio_codec& codec, pcm_type type)
{
    if (!is_pcm_type(type))
        return nullptr;
    auto coder = std::make_unique<g711_coder>();
    coder->law = codec.pcm_types.front();
    coder->payload_type = codec.format.payload_type;
    coder->type = type;
    coder->name = coder->law == pcm_type::alaw
                      ? coder_name({"alaw2alaw", "alaw2ulaw", "alaw2linear"}, type)
                      : coder_name({"ulaw2alaw", "ulaw2ulaw", "ulaw2linear"}, type);
    return coder;
}

coder_ptr g711_create_encoder(const audio_codec& codec, media_fmt& format, pcm_type type)
{
    coder_ptr coder = create_g711_coder(codec, type);
    if (coder) {
        coder->encode = g711_encode;
        coder->silence_threshold = silence_threshold_for(format);
    }
    return coder;
}

coder_ptr g711_create_decoder(const audio_codec& codec, const media_fmt&, pcm_type type)
{
    coder_ptr coder = create_g711_coder(codec, type);
    if (coder)
        coder->decode = g711_decode;
    return coder;
}

constexpr audio_codec_ops g711_ops{audio_codec_init, audio_codec_release, g711_create_encoder,
                                   g711_create_decoder};

} // namespace

audio_codec_ptr create_g711alaw_codec()
{
    return audio_codec_ptr{new audio_codec{
        &g711_ops, "alaw", alaw_format, {pcm_type::alaw, pcm_type::ulaw, pcm_type::linear}}};
}

audio_codec_ptr create_g711ulaw_codec()
{
    return audio_codec_ptr{new audio_codec{
        &g711_ops, "ulaw", ulaw_format, {pcm_type::ulaw, pcm_type::alaw, pcm_type::linear}}};
}

} // namespace gw::vox
