#include "portwarden/audio/prompt_player.h"

#include "common/bytes.h"
#include "common/text.h"
#include "platform/board.h"
#include "platform/kvdsp.h"
#include "platform/root.h"
#include "platform/syscfg.h"
#include "portwarden/audio/dsp.h"
#include "portwarden/log.h"

#include <fcntl.h>

#include <cstdio>

namespace gw::portwarden {
namespace {

constexpr auto burst_period = 40ms;
constexpr int frames_per_burst = 4;
constexpr size_t frame_payload = 80;
constexpr uint8_t frame_words = frame_payload / 2;
constexpr uint8_t alaw_silence = 0xd5;
// A pump that was held up for longer than this starts afresh, and does not flood the DSP.
constexpr auto max_catch_up = 200ms;
constexpr auto default_prompt_delay = 500ms;
constexpr size_t max_spoken_length = 127;

struct spoken_character {
    char character;
    std::string_view path;
};

constexpr spoken_character file_table[] = {
    {'0', "/usr/au/digit/0"}, {'1', "/usr/au/digit/1"},   {'2', "/usr/au/digit/2"},
    {'3', "/usr/au/digit/3"}, {'4', "/usr/au/digit/4"},   {'5', "/usr/au/digit/5"},
    {'6', "/usr/au/digit/6"}, {'7', "/usr/au/digit/7"},   {'8', "/usr/au/digit/8"},
    {'9', "/usr/au/digit/9"}, {'.', "/usr/au/digit/dot"},
};

bool any_playing(const prompt_players& players)
{
    return std::any_of(players.slots.begin(), players.slots.end(),
                       [](const prompt_player* player) { return player && player->playing; });
}

void stop_pump(prompt_players& players)
{
    players.pump_running = false;
    stop_timer(*players.pump_timer);
}

// Each burst is due one period after the last was due, not after it ran, so nothing drifts.
void schedule_burst(prompt_players& players)
{
    const monotonic_time now = platform::now();
    if (!std::exchange(players.pump_running, true) || now - players.next_burst > max_catch_up)
        players.next_burst = now;
    players.next_burst += burst_period;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(players.next_burst - now);
    set_timer_interval(*players.pump_timer, std::max(wait, 0ms));
    start_timer(*players.pump_timer, timer_once);
}

void start_playing(prompt_player& player, play_mode mode)
{
    player.mode = mode;
    player.position = 0;
    player.playing = true;
    if (!player.players->pump_running)
        schedule_burst(*player.players);
}

// Non-blocking, since the pump shares the loop with the radios' time limits.
bool open_playback(prompt_player& player)
{
    player.playback = platform::open_device(dsp_voice_node(player.channel), O_WRONLY | O_NONBLOCK);
    if (!player.playback)
        LOG_SYS_ERROR();
    return static_cast<bool>(player.playback);
}

std::optional<std::string> load_prompt(std::string_view path, std::string_view language)
{
    auto data = load_file(path, language);
    if (!data)
        LOG_TRACE("load file %s failed!", std::string{path}.c_str());
    return data;
}

int load_digit(prompt_player& player)
{
    if (!player.digit_mode)
        return 0;
    player.data.clear();
    if (player.digit_index >= player.digits.size())
        return -1;
    const char character = player.digits[player.digit_index++];
    LOG_TRACE("%c", character);

    const auto* entry = std::find_if(std::begin(file_table), std::end(file_table),
                                     [&](const auto& row) { return row.character == character; });
    if (entry == std::end(file_table))
        return -1;
    auto data = load_prompt(entry->path, player.language);
    if (!data)
        return -1;
    player.data = std::move(*data);
    player.position = 0;
    return 0;
}

void write_frame(prompt_player& player)
{
    player.timestamp += frame_words;
    uint8_t frame[kvdsp::frame_size] = {};
    byte_writer out{frame};
    out.le16(static_cast<uint16_t>(kvdsp::frame_type::alaw));
    out.u8(frame_words);
    out.u8(player.sequence++);
    out.le16(player.timestamp);

    const byte_view samples = bytes_of(player.data).subspan(player.position);
    for (size_t i = 0; i < frame_payload; ++i) {
        const size_t swapped = i ^ 1;
        out.u8(swapped < samples.size() ? samples[swapped] : alaw_silence);
    }
    // A frame that the DSP has no room for is lost.
    [[maybe_unused]] const ssize_t written = ::write(player.playback.get(), frame, sizeof frame);
}

void advance(prompt_player& player)
{
    if (player.data.size() - player.position > frame_payload) {
        player.position += frame_payload;
    } else if (!player.digit_mode) {
        player.position = 0;
        player.playing = player.mode == play_mode::loop;
    } else if (load_digit(player) < 0) {
        dsp_stop_music(player);
    }
}

void dsp_play_audio(prompt_players& players)
{
    for (prompt_player* player : players.slots) {
        for (int frame = 0; player && player->playing && frame < frames_per_burst; ++frame) {
            write_frame(*player);
            advance(*player);
        }
    }
    if (any_playing(players) && !players.disabled)
        schedule_burst(players);
    else
        stop_pump(players);
}

void play_ivr(prompt_player& player)
{
    dsp_stop_music(player);
    if (auto data = load_prompt(player.pending_path, {})) {
        dsp_play_music(player, std::move(*data), player.pending_mode);
        player.pending_path.clear();
    }
}

// A path with a "." in it is taken to name its file already, and gets no language.
std::optional<std::string> read_localised(const std::string& path, std::string_view language)
{
    if (contains(path, "."))
        return std::nullopt;
    const std::string extension =
        language.empty() ? getsyscfg("LANG").value_or("") : std::string{language};
    if (extension.empty())
        return std::nullopt;
    return platform::read_file(format("%s.%s", path.c_str(), extension.c_str()));
}

} // namespace

prompt_player::~prompt_player()
{
    if (players)
        std::replace(players->slots.begin(), players->slots.end(), this,
                     static_cast<prompt_player*>(nullptr));
}

void audio_dev_init(prompt_players& players)
{
    players.slots = {};
    audio_re_register_itimer(players);
}

void disable_audio_itimer(prompt_players& players)
{
    players.disabled = true;
}

void audio_re_register_itimer(prompt_players& players)
{
    players.pump_running = false;
    players.disabled = false;
    players.pump_timer = create_timer(burst_period, {players, dsp_play_audio});
}

void register_audio(prompt_players& players, prompt_player& player, int channel)
{
    player.players = &players;
    player.channel = channel;
    if (const auto slot = static_cast<size_t>(channel); slot < players.slots.size())
        players.slots[slot] = &player;
    if (!player.delay_timer)
        player.delay_timer = create_timer(default_prompt_delay, {player, play_ivr});
}

std::optional<std::string> load_file(std::string_view path, std::string_view language)
{
    const std::string name{path};
    auto data = read_localised(name, language);
    if (!data)
        data = platform::read_file(format("%s.au", name.c_str()));
    if (!data && errno == ENOENT)
        LOG_TRACE("file: %s failed!", name.c_str());
    else if (!data)
        LOG_FAILED();
    return data;
}

void ivr(prompt_player& player, std::string_view path, play_mode mode,
         std::chrono::milliseconds delay)
{
    player.pending_path = path;
    player.pending_mode = mode;
    LOG_TRACE("%s", player.pending_path.c_str());
    set_timer_interval(*player.delay_timer, delay < 0ms ? default_prompt_delay : delay);
    start_timer(*player.delay_timer, timer_once);
}

int dsp_play_music(prompt_player& player, std::string data, play_mode mode)
{
    if (player.players->disabled)
        return -1;
    dsp_stop_music(player);
    if (!open_playback(player))
        return -1;
    if (set_alaw_codec(player.playback.get()) < 0)
        std::fprintf(stderr, "cannot set codec: %m\n");
    player.data = std::move(data);
    start_playing(player, mode);
    return 0;
}

int dsp_play_digit(prompt_player& player, std::string_view text)
{
    if (player.players->disabled)
        return -1;
    dsp_stop_music(player);
    gen_tone(player, tone_off);
    if (!open_playback(player))
        return -1;
    if (set_alaw_codec(player.playback.get()) < 0) {
        LOG_SYS_ERROR();
        player.playback.reset();
        return -1;
    }

    player.digit_mode = true;
    player.digits = text.substr(0, max_spoken_length);
    player.digit_index = 0;
    start_playing(player, play_mode::loop);
    if (load_digit(player) < 0) {
        LOG_TRACE("load digit failed!");
        dsp_stop_music(player);
        return -1;
    }
    return 0;
}

void dsp_stop_music(prompt_player& player)
{
    stop_timer(*player.delay_timer);
    if (player.players->disabled || !player.playback)
        return;
    LOG_TRACE("!!!!!!!!!!!stop music fd=%d!!!!!!!!!!!!!!!", player.playback.get());
    player.playing = false;
    player.digit_mode = false;
    if (!any_playing(*player.players))
        stop_pump(*player.players);
    player.playback.reset();
    player.data.clear();
}

int gen_tone(prompt_player& player, uint32_t code)
{
    LOG_TRACE("channel %d gen tone: %x", player.channel, code);
    if (platform::device_request_words(player.control, kvdsp::request_tone, {&code, 1}) < 0) {
        LOG_SYS_ERROR();
        return -1;
    }
    player.last_tone = code;
    return 0;
}

int gen_tone_2(prompt_player& player, uint32_t code)
{
    return gen_tone(player, tone_indication | code);
}

} // namespace gw::portwarden
