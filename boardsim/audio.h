// Sound at 8 kHz: WAV files, G.711 and DTMF tones.
#pragma once

#include "common/bytes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct sf_private_tag;

namespace gw::boardsim {

inline constexpr int sample_rate = 8000;

using sound = std::vector<int16_t>;
using sound_view = std::span<const int16_t>;
using sample_time = std::chrono::duration<int64_t, std::ratio<1, sample_rate>>;

enum class law { alaw, ulaw };

byte_vector g711_encode(law coding, sound_view samples);
sound g711_decode(law coding, byte_view codes);

// In the order of their codes.
inline constexpr std::string_view dtmf_keys = "0123456789*#ABCD";

// 100 ms of the key's two tones, then 100 ms of silence.
sound dtmf_sound(char key);

// A file of any rate and number of channels, as mono at 8 kHz. Paths here are the host's own.
std::optional<sound> load_wav(const std::string& path);

// The file is a whole WAV after every write, so it can be read while it grows.
class wav_writer {
public:
    explicit wav_writer(const std::string& path);

    explicit operator bool() const { return file_ != nullptr; }
    void write(sound_view samples);
    sample_time length() const { return length_; }

private:
    std::unique_ptr<sf_private_tag, int (*)(sf_private_tag*)> file_;
    sample_time length_{};
};

} // namespace gw::boardsim
