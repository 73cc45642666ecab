#include "portwarden/audio/dtmf_detector.h"

#include "common/bytes.h"
#include "common/g711.h"
#include "common/text.h"
#include "platform/kvdsp.h"
#include "platform/syscfg.h"
#include "portwarden/audio/dsp.h"
#include "portwarden/log.h"

#include <bit>
#include <cstdio>

namespace gw::portwarden {
namespace {

constexpr int32_t q12_one = 4096;
// -cos(2 pi f / 8000) for the rows 697, 770, 852, 941 Hz and the columns 1209, 1336, 1477, 1633 Hz.
constexpr int32_t coefficients[] = {-3497, -3369, -3212, -3027, -2384, -2040, -1635, -1164};
constexpr int32_t pole_radius = 3853;
constexpr int32_t min_band_level = 341;

// In samples.
constexpr int32_t key_established = 80;
constexpr int32_t bridged_gap = 160;
constexpr int32_t min_key_length = 240;

constexpr auto pair_duration = 250us; // two samples
constexpr auto repeat_window = 600ms;

constexpr char no_tone = 0;
constexpr char not_a_key = '?';

constexpr std::array<char, 256> key_table = [] {
    constexpr const char* rows[] = {"123A", "456B", "789C", "*0#D"};
    std::array<char, 256> table{};
    for (unsigned mask = 1; mask < table.size(); ++mask) {
        const unsigned row = mask & 0x0f;
        const unsigned column = mask >> 4;
        table[mask] = std::has_single_bit(row) && std::has_single_bit(column)
                          ? rows[std::countr_zero(row)][std::countr_zero(column)]
                          : not_a_key;
    }
    return table;
}();

bool is_key(uint8_t mask)
{
    return key_table[mask] != no_tone && key_table[mask] != not_a_key;
}

int code_of_key(char key)
{
    return key == '#' ? key_code_pound : key == '*' ? key_code_star : key - '0';
}

uint8_t run_resonators(dtmf_detector& detector, int32_t x)
{
    detector.level += (std::abs(x) - detector.level) / 128;
    uint8_t mask = 0;
    for (size_t i = 0; i < detector.resonators.size(); ++i) {
        dtmf_detector::resonator& band = detector.resonators[i];
        const int32_t diff = x - band.a;
        const int32_t d = pole_radius * diff / q12_one;
        const int32_t e = coefficients[i] * (x + d - band.b) / q12_one;
        band.a = band.b + e;
        band.b = x + d + e;
        band.level += (std::abs(diff - d) - band.level) / 64;
        if (band.level > min_band_level && band.level > detector.level)
            mask |= static_cast<uint8_t>(1 << i);
    }
    return mask;
}

// Returns whether the sample counted for a key.
bool dtmf_decode(dtmf_detector& detector, int16_t sample)
{
    const uint8_t mask = run_resonators(detector, sample / 8);
    if (mask != detector.last_mask) {
        if (detector.hangover > 0) {
            --detector.hangover;
        } else {
            detector.last_mask = mask;
            detector.count = std::max(detector.count - 1, 0);
        }
        return false;
    }
    if (!is_key(mask))
        return false;

    detector.key_mask = mask;
    if (detector.count < INT32_MAX && ++detector.count == key_established)
        detector.hangover = bridged_gap;
    return true;
}

void dtmf_emit(dtmf_detector& detector)
{
    stop_timer(*detector.digit_end_timer);
    if (detector.count > min_key_length && is_key(detector.key_mask)) {
        detector.on_key(code_of_key(key_table[detector.key_mask]));
        start_timer(*detector.continous_keys, timer_once);
    }
    detector.key_mask = 0;
    detector.count = 0;
    detector.last_mask = 0;
    detector.hangover = 0;
}

void decode_frame(dtmf_detector& detector, byte_view frame)
{
    byte_reader in{frame};
    in.skip(sizeof(kvdsp::frame_type));
    const size_t claimed_pairs = in.u8();
    in.skip(kvdsp::frame_header_size - in.position());

    bool matched = false;
    for (size_t pairs = std::min(claimed_pairs, in.remaining() / 2); pairs > 0; --pairs) {
        detector.quiet += pair_duration;
        const byte_view pair = in.bytes(2);
        matched |= dtmf_decode(detector, alaw2linear(pair[1]));
        matched |= dtmf_decode(detector, alaw2linear(pair[0]));
    }
    if (matched) {
        detector.quiet = {};
        start_timer(*detector.digit_end_timer, timer_once);
    } else if (detector.key_mask != 0 && detector.quiet > detector.digit_end_timer->interval) {
        // Frames that have piled up are read faster than the timer runs. Two keys would be one.
        dtmf_emit(detector);
    }
}

void dsp_callback(dtmf_detector& detector, int events, int fd)
{
    uint8_t frame[kvdsp::frame_size];
    const ssize_t size = ::read(fd, frame, sizeof frame);
    if (size > 0)
        return decode_frame(detector, {frame, static_cast<size_t>(size)});
    if (size < 0)
        std::fprintf(stderr, "%s:%s() %d read dsp error: %m fd=%d\n", __FILE_NAME__, __func__,
                     __LINE__, fd);
    if (size == 0 || events & sock_error) // gone for good: hand the keys back to the DSP
        dtmf_detect_close(detector);
}

std::chrono::milliseconds digit_end_gap()
{
    const auto setting = getsyscfg("DTMF_MIN_T_GAP");
    return setting ? std::clamp(std::chrono::milliseconds{leading_int(*setting)}, 20ms, 100ms)
                   : 60ms;
}

} // namespace

void dtmf_detect_init(dtmf_detector& detector, int channel, int control, key_handler on_key)
{
    detector.channel = channel;
    detector.control = control;
    detector.on_key = on_key;
    detector.digit_end_timer = create_timer(digit_end_gap(), {detector, dtmf_emit});
    detector.continous_keys = create_timer(repeat_window, timer_callback{[] {}});
}

int dtmf_detect_open(dtmf_detector& detector)
{
    if (detector.voice)
        return 0;
    dtmf_encode_detect(detector.control, false);
    unique_fd voice = open_dsp(detector.channel);
    if (!voice) {
        LOG_TRACE("cannot open kvdsp");
        dtmf_encode_detect(detector.control, true); // or nobody would hear the keys, ever again
        return -1;
    }
    detector.voice.watch(std::move(voice), {detector, dsp_callback});
    return 0;
}

int dtmf_detect_close(dtmf_detector& detector)
{
    if (detector.voice) {
        dtmf_encode_detect(detector.control, true);
        detector.voice.close();
    }
    return 0;
}

} // namespace gw::portwarden
