// The jitter buffer of a DSP that has one: it plays what is written in the order of its
// timestamps, a fixed delay after the first of a stream came.
#pragma once

#include "boardsim/audio.h"

#include <map>

namespace gw::boardsim {

class jitter_buffer {
public:
    // A stream starts this long behind its first sound, and keeps to that.
    static constexpr sample_time delay = std::chrono::milliseconds{60};
    // Sound that comes after the buffer has been dry this long begins a stream of its own, such as
    // the next talker's, whatever its timestamps.
    static constexpr sample_time pause = std::chrono::milliseconds{200};

    // `timestamp` is in samples, and only its low 17 bits count: a frame's 16-bit timestamp
    // counts pairs of samples. Sound before what was played is late, or a copy, and is dropped;
    // sound far ahead of the stream's newest, or after a pause, begins a new stream.
    void put(uint32_t timestamp, sound samples);

    // What to play over the next `length`, with silence for sound that has not come; none once
    // the buffer has run dry.
    std::optional<sound> take(sample_time length);

    void clear() { *this = {}; }

private:
    void start(uint32_t timestamp);

    // By place on the play clock, which counts the samples played since the buffer was made.
    std::map<int64_t, sound> held_;
    int64_t clock_ = 0;
    bool playing_ = false;
    uint32_t next_ = 0;              // the stream's timestamp at the play clock
    std::optional<uint32_t> played_; // the stream's timestamp where what was played ends
    std::optional<uint32_t> newest_; // the latest timestamp of the stream
    sample_time dry_for_{};          // since the buffer ran dry
};

} // namespace gw::boardsim
