// Making sounds at 8 kHz, and judging a recording by what is in it.
#pragma once

#include "boardsim/audio.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace gw::test {

using boardsim::g711_decode; // spandsp's G.711: g711_decode(law::alaw, payload)
using boardsim::g711_encode;
using boardsim::law;
using boardsim::sound;
using boardsim::sound_view;

// Paths are the host's own. A file that is missing or has no sound yet reads as empty.
sound read_wav(const std::string& path);
void write_wav(const std::string& path, sound_view samples);

sound silence(std::chrono::milliseconds length);
sound tone(double hertz, std::chrono::milliseconds length);
sound dtmf_tones(std::string_view keys);
sound speech(const std::string& text); // by espeak-ng
sound concatenate(std::initializer_list<sound_view> pieces);

// For how long, all told, the recording holds this tone and little else. Tones that are to be told
// apart should be 50 Hz apart.
std::chrono::milliseconds tone_time(sound_view recording, double hertz);
// Whether the recording holds the tone alone for as long as one 20 ms packet of it plays, wherever
// it falls. A vowel can pass for a tone that briefly: this is for recordings of tones only, and
// tones 100 Hz apart.
bool holds_a_packet_of(sound_view recording, double hertz);

// The share of `spoken`, from 0 to 1, that the recording holds in the right order: at any volume,
// after any delay, and across lost frames and pauses. Sentences that are to be told apart should
// have few words in common.
double speech_share(sound_view recording, sound_view spoken);

testing::AssertionResult has_tone(sound_view recording, double hertz,
                                  std::chrono::milliseconds at_least = 200ms);
// Yes from a share of 0.6. To show that none of it is there, compare speech_share with 0.2.
testing::AssertionResult has_speech(sound_view recording, sound_view spoken);
testing::AssertionResult is_silent(sound_view recording);

// The DTMF keys that spandsp hears.
std::string keys_in(sound_view recording);

} // namespace gw::test
