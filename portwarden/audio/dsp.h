// The DSP's devices as the radio ports and the GSM channel use them: key messages, DTMF detection
// modes and the voice node.
#pragma once

#include "platform/kvdsp.h"
#include "portwarden/watched_fd.h"

#include <cstdint>
#include <string>

namespace gw::portwarden {

// The code with which the loop ends when a control device can no longer be read.
inline constexpr int quit_dsp_lost = 255;

// The codes of the keys that are no digits. A to D follow.
inline constexpr int key_code_star = 10;
inline constexpr int key_code_pound = 11;

struct dsp_message {
    uint16_t type = 0;
    uint16_t key_value = 0;
    bool is_key = false;

    int key_code() const { return key_value & 0xff; }
    // The DSP heard the key in the audio, where the software detector hears it too.
    bool is_in_band() const { return (type & kvdsp::dtmf_left_to_host) != 0; }
};

// Opens the channel's control device and has the loop watch it.
bool open_dsp_control(watched_fd& control, int channel, sock_callback reader);

// `failures` counts the failed reads in a row. The 130th ends the loop with quit_dsp_lost, for a
// supervisor to start the program again.
std::optional<dsp_message> read_dsp_message(watched_fd& control, int& failures);

// A digit, '*' or '#'; none for any other code.
std::optional<char> key_of_code(int code);

void log_detected_key(const dsp_message& message, bool secret);
void log_key(int code, char key, bool secret);

// Switches the DSP's own DTMF detection off, and with `enable` on again in its normal mode.
void dtmf_encode_detect(int control, bool enable);
// The same for the audio that the DSP decodes.
void dtmf_decode_detect(int control, bool enable);

int gen_dtmf(int control, int key_code);

std::string dsp_voice_node(int channel);

// Makes a voice node carry A-law frames of 10 ms.
int set_alaw_codec(int voice);

// Opens the channel's voice node to read A-law frames from it.
unique_fd open_dsp(int channel);

} // namespace gw::portwarden
