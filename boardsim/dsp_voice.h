// The voice path of a DSP channel: the codec between its audio line and its open files.
#pragma once

#include "boardsim/audio_line.h"
#include "boardsim/jitter_buffer.h"
#include "boardsim/node.h"
#include "boardsim/voice_frames.h"

namespace gw::boardsim {

class dsp_voice {
public:
    dsp_voice(const std::list<open_file>& files, audio_line& line, bool loop_back,
              bool has_jitter_buffer)
        : files_{files}, line_{line}, loop_back_{loop_back}
    {
        if (has_jitter_buffer)
            jitter_.emplace();
    }

    // Null disables the channel. There is one codec for all who have the node open.
    void set_codec(const dsp_codec* codec);
    void set_frames_per_packet(uint32_t count) { frames_per_packet_ = count; }
    void set_muted(bool muted) { muted_ = muted; }

    complaint write(const open_file& file, byte_view data);

    // One tick has passed, and this came in on the line. What the jitter buffer holds for that
    // time is played.
    void capture(sound_view samples);

private:
    byte_vector next_payload(sound_view samples);
    void send_frame(byte_view payload);
    void send_packet();
    void send(byte_view data, bool is_packet);

    const std::list<open_file>& files_;
    audio_line& line_;
    const bool loop_back_;
    std::optional<jitter_buffer> jitter_; // without one, what is written is played at once

    const dsp_codec* codec_ = nullptr;
    bool muted_ = false;
    std::deque<byte_vector> looped_;
    uint32_t timestamp_ = 0; // of the frame being captured
    uint32_t captured_ = 0;  // samples of that frame
    uint8_t frame_sequence_ = 0;

    struct packet_draft {
        byte_vector payload;
        uint32_t frames = 0;
        uint32_t timestamp = 0;
    } packet_;
    uint32_t frames_per_packet_ = 1;
    uint16_t packet_sequence_ = 0;
};

} // namespace gw::boardsim
