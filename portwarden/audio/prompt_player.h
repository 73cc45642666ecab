// Voice prompts, spoken digits and tones on a DSP channel.
#pragma once

#include "framework/timer.h"
#include "platform/unique_fd.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace gw::portwarden {

// Tone codes. The radio indications have the top bit set.
inline constexpr uint32_t tone_off = 0;
inline constexpr uint32_t tone_call_started = 4;
inline constexpr uint32_t tone_call_ended = 5;
inline constexpr uint32_t tone_indication = 0x80000000;

enum class play_mode { once, loop };

struct prompt_player;

struct prompt_players {
    std::array<prompt_player*, 4> slots{}; // by DSP channel; the others cannot play prompts
    bool pump_running = false;
    bool disabled = false;
    timer_ptr pump_timer;
    monotonic_time next_burst;
};

struct prompt_player {
    prompt_player() = default;
    prompt_player(const prompt_player&) = delete;
    prompt_player& operator=(const prompt_player&) = delete;
    ~prompt_player();

    prompt_players* players = nullptr;
    int channel = 0;
    int control = -1; // the owner's DSP control descriptor
    uint32_t last_tone = tone_off;

    unique_fd playback;
    bool playing = false;
    play_mode mode = play_mode::once;
    std::string data;
    size_t position = 0;
    uint16_t timestamp = 0;
    uint8_t sequence = 0;

    bool digit_mode = false;
    std::string digits;
    size_t digit_index = 0;
    std::string language; // of the digits; LANG when empty

    timer_ptr delay_timer;
    std::string pending_path;
    play_mode pending_mode = play_mode::once;
};

void audio_dev_init(prompt_players& players);
void disable_audio_itimer(prompt_players& players);
void audio_re_register_itimer(prompt_players& players);

void register_audio(prompt_players& players, prompt_player& player, int channel);

// The prompt at `path` in the language, or in LANG, or else the ".au" file of that name.
std::optional<std::string> load_file(std::string_view path, std::string_view language);

// Plays a prompt file after the delay; after 500 ms when that is negative.
void ivr(prompt_player& player, std::string_view path, play_mode mode,
         std::chrono::milliseconds delay);

// Both return 0 or -1. Speaking ends at the first character that has no file.
int dsp_play_music(prompt_player& player, std::string data, play_mode mode);
int dsp_play_digit(prompt_player& player, std::string_view text);

// Also cancels a prompt that still waits for its delay.
void dsp_stop_music(prompt_player& player);

int gen_tone(prompt_player& player, uint32_t code);
int gen_tone_2(prompt_player& player, uint32_t code);

} // namespace gw::portwarden
