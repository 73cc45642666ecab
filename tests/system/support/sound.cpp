/*
 * Builds test sounds as plain sample vectors and turns measurements of a recording into gtest
 * results. Tones and pauses start from zeroed buffers sized by duration, and longer sounds are
 * pieces copied end to end. The judgements take a figure from tone_time, speech_share or a peak
 * scan, compare it with a threshold, and report the figure whether they hold or not.
 */
#include "tests/system/support/sound.h"

#include "platform/root.h"
#include "tests/system/support/process.h"

#include <spandsp.h>

#include <cmath>
#include <numbers>

namespace gw::test {
namespace {

constexpr double tone_amplitude = 8000;
// Inclusive: three of five pieces found in order give 0.6, which passes.
constexpr double enough_speech = 0.6;
constexpr int loudest_silence = 64;

testing::AssertionResult verdict(bool holds)
{
    return holds ? testing::AssertionSuccess() : testing::AssertionFailure();
}

} // namespace

sound read_wav(const std::string& path)
{
    return boardsim::load_wav(path).value_or(sound{});
}

void write_wav(const std::string& path, sound_view samples)
{
    boardsim::wav_writer file{path};
    ASSERT_TRUE(file) << "cannot write " << path;
    file.write(samples);
}

sound silence(std::chrono::milliseconds length)
{
    return sound(static_cast<size_t>(boardsim::sample_time{length}.count()));
}

sound tone(double hertz, std::chrono::milliseconds length)
{
    // Phase advance per sample, in radians. The sine starts at zero, so 700 Hz for 20 ms is 14
    // whole periods and repeats without a click.
    const double step = 2 * std::numbers::pi * hertz / boardsim::sample_rate;
    sound samples = silence(length);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(tone_amplitude * std::sin(step * static_cast<double>(i)));
    return samples;
}

sound dtmf_tones(std::string_view keys)
{
    sound samples;
    for (const char key : keys)
        samples = concatenate({samples, boardsim::dtmf_sound(key)});
    return samples;
}

sound speech(const std::string& text)
{
    const std::string path = platform::host_path("/tmp/espeak.wav");
    run({"espeak-ng", "-w", path, text});
    // An unreadable file comes back empty, which counts as silent and so fails the check below.
    // The file is reused by every call, so it is read at once.
    sound samples = read_wav(path);
    EXPECT_FALSE(is_silent(samples)) << "espeak-ng said nothing";
    return samples;
}

sound concatenate(std::initializer_list<sound_view> pieces)
{
    sound whole;
    for (const sound_view piece : pieces)
        whole.insert(whole.end(), piece.begin(), piece.end());
    return whole;
}

testing::AssertionResult has_tone(sound_view recording, double hertz,
                                  std::chrono::milliseconds at_least)
{
    const std::chrono::milliseconds found = tone_time(recording, hertz);
    return verdict(found >= at_least)
           << found.count() << " ms of " << hertz << " Hz in " << recording.size() << " samples";
}

testing::AssertionResult has_speech(sound_view recording, sound_view spoken)
{
    const double share = speech_share(recording, spoken);
    return verdict(share >= enough_speech)
           << share << " of the speech in " << recording.size() << " samples";
}

testing::AssertionResult is_silent(sound_view recording)
{
    // Widened to int because the magnitude of -32768 does not fit in 16 bits. An empty recording
    // keeps a peak of 0 and passes.
    int peak = 0;
    for (const int sample : recording)
        peak = std::max(peak, std::abs(sample));
    return verdict(peak <= loudest_silence) << "the peak is " << peak;
}

std::string keys_in(sound_view recording)
{
    // With no callback given, the receiver stores the digits it detects until dtmf_rx_get collects
    // them.
    dtmf_rx_state_t* receiver = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(receiver, recording.data(), static_cast<int>(recording.size()));
    // One more than the digits asked for, for the terminating null that spandsp writes.
    char keys[MAX_DTMF_DIGITS + 1];
    const size_t count = dtmf_rx_get(receiver, keys, MAX_DTMF_DIGITS);
    dtmf_rx_free(receiver);
    return {keys, count};
}

} // namespace gw::test
