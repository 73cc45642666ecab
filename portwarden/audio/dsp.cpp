#include "portwarden/audio/dsp.h"

#include "common/bytes.h"
#include "common/text.h"
#include "platform/board.h"
#include "platform/syscfg.h"
#include "portwarden/log.h"

#include <fcntl.h>

#include <cstdio>

namespace gw::portwarden {
namespace {

constexpr int fatal_read_failures = 130;
constexpr uint32_t alaw_codec_word = 0x10050;

// Modes of the DTMF detector.
constexpr uint32_t decode_side_off = 0;
constexpr uint32_t decode_side_on = 1;
constexpr uint32_t encode_side_off = 2;
constexpr uint32_t encode_side_on = 3;
constexpr uint32_t remove_tones = 4;

void set_detection_mode(int control, uint32_t mode)
{
    if (platform::device_request_word(control, kvdsp::request_dtmf_detector, mode) < 0)
        LOG_SYS_ERROR();
}

void enable_detection(int control, uint32_t mode)
{
    const bool sip = getsyscfg("ENDPOINT_TYPE") == "SIP";
    const bool in_band = getsyscfg_flag(sip ? "INBAND_DTMF" : "H323_INBAND_DTMF");
    set_detection_mode(control, in_band ? mode : mode | remove_tones);
}

} // namespace

bool open_dsp_control(watched_fd& control, int channel, sock_callback reader)
{
    const std::string node = format("/dev/kvdspctl%d", channel);
    unique_fd device = platform::open_device(node, O_RDWR | O_NONBLOCK);
    if (!device) {
        LOG_TRACE("%s:%m", node.c_str());
        return false;
    }
    control.watch(std::move(device), reader);
    return true;
}

std::optional<dsp_message> read_dsp_message(watched_fd& control, int& failures)
{
    uint8_t data[kvdsp::message_size];
    const ssize_t size = ::read(control.get(), data, sizeof data);
    if (size <= 0) {
        if (++failures >= fatal_read_failures) {
            LOG_FAILED();
            control.stop_watching();
            app_quit(quit_dsp_lost);
        }
        return std::nullopt;
    }
    failures = 0;

    byte_reader in{{data, static_cast<size_t>(size)}};
    dsp_message message{.type = in.le16()};
    in.skip(kvdsp::dtmf_digit_offset - sizeof message.type);
    message.key_value = in.le16();
    message.is_key = in.ok() && data[0] == static_cast<uint8_t>(kvdsp::message_type::dtmf);
    return message;
}

std::optional<char> key_of_code(int code)
{
    constexpr std::string_view keys = "0123456789*#";
    if (code < 0 || code > key_code_pound)
        return std::nullopt;
    return keys[static_cast<size_t>(code)];
}

void log_detected_key(const dsp_message& message, bool secret)
{
    LOG_TRACE("dtmf detected: %s", mask_if(secret, std::to_string(message.key_value)).c_str());
}

void log_key(int code, char key, bool secret)
{
    if (secret)
        LOG_TRACE("key=%s %s", log_mask, log_mask);
    else
        LOG_TRACE("key=%d %c", code, key);
}

void dtmf_encode_detect(int control, bool enable)
{
    set_detection_mode(control, encode_side_off);
    if (enable)
        enable_detection(control, encode_side_on);
}

void dtmf_decode_detect(int control, bool enable)
{
    set_detection_mode(control, encode_side_off);
    set_detection_mode(control, decode_side_off);
    if (enable)
        enable_detection(control, decode_side_on);
}

int gen_dtmf(int control, int key_code)
{
    platform::device_request(control, kvdsp::request_send_dtmf);
    const uint32_t digit = kvdsp::send_dtmf_base + static_cast<uint32_t>(key_code);
    if (platform::device_request_word(control, kvdsp::request_send_dtmf, digit) >= 0)
        return 0;
    LOG_SYS_ERROR();
    return -1;
}

std::string dsp_voice_node(int channel)
{
    return format("/dev/kvdsp%d", channel);
}

int set_alaw_codec(int voice)
{
    return platform::device_request_word(voice, kvdsp::request_codec, alaw_codec_word);
}

unique_fd open_dsp(int channel)
{
    const std::string node = dsp_voice_node(channel);
    unique_fd voice = platform::open_device(node, O_RDONLY | O_NONBLOCK);
    if (!voice)
        std::fprintf(stderr, "cannot open device %s: %m\n", node.c_str());
    else if (set_alaw_codec(voice.get()) < 0)
        std::fprintf(stderr, "cannot set codec: %m\n");
    return voice;
}

} // namespace gw::portwarden
