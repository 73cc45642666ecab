// Finding DTMF keys in the audio of a DSP channel, with eight resonators in integer arithmetic.
#pragma once

#include "framework/timer.h"
#include "portwarden/watched_fd.h"

#include <array>
#include <cstdint>

namespace gw::portwarden {

using key_handler = callback<void(int key_code)>;

struct dtmf_detector {
    struct resonator {
        int32_t a = 0;
        int32_t b = 0;
        int32_t level = 0; // of its output, smoothed
    };

    timer_ptr digit_end_timer; // fires when the key has been gone for the gap, and reports it
    timer_ptr continous_keys;  // runs for 600 ms after a key; a repeated key is reported even so
    std::array<resonator, 8> resonators;
    int32_t level = 0; // of the input, smoothed

    // A mask has one bit for each resonator that stands out.
    uint8_t last_mask = 0;
    uint8_t key_mask = 0;
    int32_t count = 0;                 // samples that matched the key
    int32_t hangover = 0;              // samples that may still fail to
    std::chrono::microseconds quiet{}; // the audio since the last frame that matched

    watched_fd voice; // open while the detector runs
    int channel = 0;
    int control = -1; // the owner's DSP control descriptor
    key_handler on_key;
};

void dtmf_detect_init(dtmf_detector& detector, int channel, int control, key_handler on_key);

// While it is open, the DSP's own detection is off. Both do nothing when there is nothing to do.
int dtmf_detect_open(dtmf_detector& detector);
int dtmf_detect_close(dtmf_detector& detector);

} // namespace gw::portwarden
