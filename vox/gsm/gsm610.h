// GSM 06.10 over libgsm: one frame at a time, and as a codec of the PCM devices.
#pragma once

#include "vox/codec/audio_codec.h"

struct gsm_state;

namespace gw::vox {

inline constexpr size_t gsm_frame_bytes = 33;
inline constexpr size_t gsm_frame_samples = 160;

struct gsm_deleter {
    void operator()(gsm_state* state) const;
};

// A state follows one stream in one direction.
using gsm_ptr = std::unique_ptr<gsm_state, gsm_deleter>;

gsm_ptr gsm610_create();

// Each moves one frame, between its 33 bytes and its 160 samples of `type`. A frame that is not GSM
// decodes to silence.
void gsm610_encode(gsm_state& state, pcm_type type, byte_view samples, byte_span frame);
void gsm610_decode(gsm_state& state, byte_view frame, pcm_type type, byte_span samples);

audio_codec_ptr create_gsm_codec();

} // namespace gw::vox
