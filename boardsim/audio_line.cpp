/*
 * Holds what is said and keyed into a channel as queues of samples, which tick() drains one period
 * at a time and mixes, so that speech and keys can be heard together. What play() is given goes
 * only into the recording, if there is one. tick() also keeps that recording in step with the
 * board's time, and so must be called once for every period.
 */
#include "boardsim/audio_line.h"

namespace gw::boardsim {
namespace {

// A shorter pause is taken for a late writer, and leaves no hole in the recording.
constexpr auto shortest_pause = 500ms;

int take_sample(std::deque<int16_t>& source)
{
    if (source.empty())
        return 0;
    const int sample = source.front();
    source.pop_front();
    return sample;
}

} // namespace

complaint audio_line::say(const std::string& path)
{
    const std::optional<sound> speech = load_wav(path);
    if (!speech)
        return "cannot read a sound from " + path;
    speech_.assign(speech->begin(), speech->end());
    return {};
}

complaint audio_line::press_keys(std::string_view keys)
{
    // One wrong key refuses them all, and none is queued.
    if (keys.find_first_not_of(dtmf_keys) != std::string_view::npos)
        return "the keys are " + std::string{dtmf_keys};
    waiting_keys_ += keys;
    return {};
}

complaint audio_line::record(const std::string& path)
{
    recording_.reset(); // first, for it may be the same file
    wav_writer file{path};
    if (!file)
        return "cannot write " + path;
    recording_ = recording{std::move(file)};
    return {};
}

void audio_line::play(sound_view samples)
{
    quiet_for_ = {};
    if (recording_)
        recording_->file.write(samples);
}

audio_line::input audio_line::tick()
{
    quiet_for_ += tick_period;
    if (recording_) {
        recording_->elapsed += tick_period;
        // After 50 ticks without play(), a recording that was level lacks 500 ms and gets 4000
        // zero samples at once, then 80 with each further tick.
        const sample_time missing = recording_->elapsed - recording_->file.length();
        if (quiet_for_ >= shortest_pause && missing > 0s)
            recording_->file.write(sound(static_cast<size_t>(missing.count())));
    }

    input heard{sound(sample_time{tick_period}.count())};
    // A tone with its silence is 1600 samples, or 20 ticks, so the keys 12 are reported 200 ms
    // apart.
    if (key_tone_.empty() && !waiting_keys_.empty()) {
        heard.key = waiting_keys_.front();
        waiting_keys_.erase(0, 1);
        const sound tone = dtmf_sound(*heard.key);
        key_tone_.assign(tone.begin(), tone.end());
    }
    for (int16_t& sample : heard.samples) {
        const int sum = take_sample(speech_) + take_sample(key_tone_);
        sample = static_cast<int16_t>(std::clamp(sum, INT16_MIN, INT16_MAX));
    }
    return heard;
}

} // namespace gw::boardsim
