#include "vox/codec/audio_codec.h"

#include "common/environment.h"
#include "common/text.h"

#include <cstdlib>

namespace gw::vox {
namespace {

constexpr int default_silence_threshold = 120;

bool has_voice(const codec_coder& coder, pcm_type type, byte_view samples)
{
    for (size_t i = 0; i < samples.size() / bytes_per_sample(type); ++i) {
        if (std::abs(pcm_sample(type, samples, i)) > coder.silence_threshold)
            return true;
    }
    return false;
}

} // namespace

int audio_codec_init(audio_codec&)
{
    return 0;
}

void audio_codec_release(audio_codec& codec)
{
    delete &codec;
}

int silence_threshold_for(const media_fmt& format)
{
    if ((format.silence_suppression & 0xff) == 0)
        return 0;
    const std::string text = environment("SILENCETHRESHOLD").value_or("");
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit))
        return default_silence_threshold;
    return leading_int(text);
}

bool vad_alaw(const codec_coder& coder, byte_view samples)
{
    return has_voice(coder, pcm_type::alaw, samples);
}

bool vad_ulaw(const codec_coder& coder, byte_view samples)
{
    return has_voice(coder, pcm_type::ulaw, samples);
}

bool vad_linear(const codec_coder& coder, byte_view samples)
{
    return has_voice(coder, pcm_type::linear, samples);
}

bool vad(const codec_coder& coder, byte_view samples)
{
    if (coder.type == pcm_type::linear)
        return vad_linear(coder, samples);
    return coder.type == pcm_type::alaw ? vad_alaw(coder, samples) : vad_ulaw(coder, samples);
}

byte_span stamp_packet(byte_span packet, bool marker, uint8_t payload_type, uint32_t timestamp)
{
    const auto prepared = rtp_parse(packet);
    if (!prepared)
        return {};
    byte_writer out{packet.subspan(1)};
    out.u8(static_cast<uint8_t>((marker ? rtp_marker_bit : 0) | payload_type));
    out.be16(prepared->header.sequence);
    out.be32(timestamp);
    return packet.last(prepared->payload.size());
}

} // namespace gw::vox
