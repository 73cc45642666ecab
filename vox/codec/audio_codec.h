// The codecs that run on the host: each makes encoders and decoders between PCM and RTP packets.
#pragma once

#include "common/voxproto.h"
#include "vox/codec/pcm.h"
#include "vox/rtp/rtp_packet.h"

#include <array>
#include <memory>

namespace gw::vox {

// What an encoder reads, and what a decoder writes.
struct pcm_frame {
    byte_vector samples;
    uint32_t timestamp = 0; // an encoder advances it: it is the running count of samples
};

// A silence is sent for this many frames before it is suppressed.
inline constexpr int silence_hangover = 8;

struct codec_coder {
    virtual ~codec_coder() = default;

    const char* name = "";
    pcm_type type = pcm_type::linear;
    // An encoder's run: fills the packet behind the header that the caller prepared. Returns the
    // packet's length, 0 when the frame is suppressed, or -1 when there is no room.
    int (*encode)(codec_coder&, pcm_frame& input, byte_span packet) = nullptr;
    // A decoder's run: returns the bytes of output. Without a packet it makes the output silent.
    int (*decode)(codec_coder&, pcm_frame& output, byte_view packet) = nullptr;
    int silence_threshold = 0;
    int silent_frames = 0;
};

using coder_ptr = std::unique_ptr<codec_coder>;

struct audio_codec;

// The two that create give null for a type that is none of the three.
struct audio_codec_ops {
    int (*init)(audio_codec&);
    void (*release)(audio_codec&);
    coder_ptr (*create_encoder)(const audio_codec&, media_fmt& format, pcm_type type);
    coder_ptr (*create_decoder)(const audio_codec&, const media_fmt& format, pcm_type type);
};

struct audio_codec {
    const audio_codec_ops* ops;
    const char* name;
    const media_fmt& format;
    std::array<pcm_type, 3> pcm_types; // in order of preference
};

struct audio_codec_deleter {
    void operator()(audio_codec* codec) const { codec->ops->release(*codec); }
};

using audio_codec_ptr = std::unique_ptr<audio_codec, audio_codec_deleter>;

audio_codec_ptr create_g711alaw_codec();
audio_codec_ptr create_g711ulaw_codec();

// The rest is for the codecs themselves.

int audio_codec_init(audio_codec& codec);
void audio_codec_release(audio_codec& codec);

// The one of three names that stands for `type`.
inline const char* coder_name(const std::array<const char*, 3>& names, pcm_type type)
{
    return names[static_cast<size_t>(type) - 1];
}

// 0 unless the format asks for silence suppression.
int silence_threshold_for(const media_fmt& format);

// True when some sample is louder than the coder's silence threshold.
bool vad_alaw(const codec_coder& coder, byte_view samples);
bool vad_ulaw(const codec_coder& coder, byte_view samples);
bool vad_linear(const codec_coder& coder, byte_view samples);
// The same for samples of the coder's own type.
bool vad(const codec_coder& coder, byte_view samples);

// Sets these fields in a prepared header and returns the room behind it, which is empty when the
// header itself does not fit.
byte_span stamp_packet(byte_span packet, bool marker, uint8_t payload_type, uint32_t timestamp);

} // namespace gw::vox
