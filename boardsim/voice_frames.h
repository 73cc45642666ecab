// The DSP's codecs, and the frames and RTP packets that their payloads travel in.
#pragma once

#include "boardsim/audio.h"
#include "boardsim/events.h"
#include "platform/kvdsp.h"

namespace gw::boardsim {

struct dsp_codec {
    kvdsp::frame_type type;
    uint8_t payload_type;
    uint32_t frame_samples;
    size_t frame_bytes; // as the DSP makes them; a shorter frame is comfort noise
    std::optional<law> g711;
};

// By the codec word without its flags; null when the DSP has no such codec.
const dsp_codec* find_codec(uint32_t word);

// What a program wrote, taken apart. A frame of T.38 is left whole.
struct written_voice {
    std::vector<byte_vector> payloads; // one for each frame of the codec
    complaint fault;
    uint32_t timestamp = 0; // in samples, of the first payload; a frame's counts pairs of samples
};

written_voice parse_frame(const dsp_codec& codec, byte_view frame);
written_voice parse_packet(const dsp_codec& codec, byte_view packet);

// Timestamps are in samples.
byte_vector build_frame(const dsp_codec& codec, uint8_t sequence, uint32_t timestamp,
                        byte_view payload);
byte_vector build_packet(const dsp_codec& codec, uint16_t sequence, uint32_t timestamp,
                         byte_view payload);

} // namespace gw::boardsim
