// The analogue side of a DSP channel: what is spoken and keyed into it, and what it plays.
#pragma once

#include "boardsim/audio.h"
#include "boardsim/events.h"
#include "platform/clock.h"

#include <deque>

namespace gw::boardsim {

// The board's heartbeat: the time of one G.711 frame.
inline constexpr std::chrono::milliseconds tick_period = 10ms;

class audio_line {
public:
    struct input {
        sound samples;
        std::optional<char> key; // whose tone begins here
    };

    // Cuts short what is still being said.
    complaint say(const std::string& path);
    // Keys wait for the keys before them.
    complaint press_keys(std::string_view keys);
    complaint record(const std::string& path);
    void stop_recording() { recording_.reset(); }

    void play(sound_view samples);

    // Lets one period pass, and returns what came in during it.
    input tick();

private:
    struct recording {
        wav_writer file;
        sample_time elapsed{};
    };

    std::deque<int16_t> speech_;
    std::deque<int16_t> key_tone_;
    std::string waiting_keys_;
    std::optional<recording> recording_;
    sample_time quiet_for_ = 1h;
};

} // namespace gw::boardsim
