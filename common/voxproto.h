// The media gateway control protocol between sigagent and vox: message types, records and coders.
//
// A message is a 16-bit little-endian length, then a payload that begins with its type. Every
// request has exactly one reply. Encoders return the bytes written, decoders the bytes read, and
// both return -1 on failure.
#pragma once

#include "common/bytes.h"

#include <netinet/in.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gw {

enum class vox_message : uint8_t {
    error = 0, // a text and a zero byte
    get_info = 1,
    info = 2,
    open_channel = 3,
    channel_opened = 4,
    set_channel_info = 5,
    channel_info_set = 6,
    set_channel_mode = 7,
    channel_mode_set = 8,
    close_channel = 9,
    channel_closed = 10,
    select_events = 11,
    events_selected = 12,
    send_event = 13,
    event_sent = 14,
    set_session_attribute = 15,
    session_attribute_set = 16,
};

inline constexpr size_t vox_max_request = 1024;

// The argument of set_channel_mode.
enum class channel_mode : uint8_t { off = 0, on = 1, conference = 2 };

// The only event of send_event: the telephone-event payload type, then the digits.
inline constexpr uint8_t vox_event_dtmf = 6;

// The bits of channel_info::mode.
inline constexpr int channel_sends = 1;
inline constexpr int channel_receives = 2;

// A format with this payload type has no fixed one, and is matched by its name.
inline constexpr uint8_t dynamic_payload_type = 255;

inline constexpr size_t max_device_formats = 16;
inline constexpr size_t max_gateway_devices = 16;

struct media_fmt {
    std::string name;
    uint8_t payload_type = 0;
    uint32_t ratio = 0; // coded bytes per sample, 16.16 fixed point
    uint32_t clock_rate = 0;
    uint16_t bytes_per_frame = 0;
    uint16_t samples_per_frame = 0;
    uint16_t frames_per_packet = 0;
    uint16_t ms_per_frame = 0;
    // These two never travel.
    uint32_t silence_suppression = 0; // asked for by a non-zero low byte
    std::map<std::string, std::string> attributes;

    bool operator==(const media_fmt&) const = default;
};

struct channel_info {
    int32_t channel_id = 0;
    int32_t rtp_session_id = 0; // 0 asks for a new session; channels with one id share it
    int mode = 0;
    std::optional<sockaddr_in> local_rtp;
    std::optional<sockaddr_in> local_rtcp;
    std::optional<sockaddr_in> remote_rtp;
    std::optional<sockaddr_in> remote_rtcp;
    std::optional<media_fmt> format;
};

enum class device_kind : uint8_t { audio = 1, video = 2, input = 3, data = 4 };

struct device_info {
    device_kind kind = device_kind::audio;
    std::string name;
    std::vector<media_fmt> formats;
};

struct media_gateway_info {
    std::string name;
    uint16_t reserved = 0;
    std::vector<device_info> devices;
};

// "audio", "video", "input" or "data"; null for any other code.
const char* device_kind_name(device_kind kind);

// 0 when the formats match, by a's fixed payload type or else by name; -1 otherwise.
int media_fmt_compare(const media_fmt& a, const media_fmt& b);

int media_fmt_copy(media_fmt& destination, const media_fmt& source);
void media_fmt_free(media_fmt& format);
int channel_info_copy(channel_info& destination, const channel_info& source);
void channel_info_free(channel_info& info);

int encode_sin(const std::optional<sockaddr_in>& address, byte_writer& out);
std::optional<sockaddr_in> decode_sin(byte_reader& in);

int encode_media_fmt(const media_fmt& format, byte_writer& out);
int decode_media_fmt(byte_reader& in, media_fmt& format);

// A decoder keeps at most `capacity` formats or devices, and on failure those that were whole.
int encode_device_info(const device_info& device, byte_writer& out);
int decode_device_info(byte_reader& in, device_info& device, size_t capacity = max_device_formats);

int encode_media_gateway_info(const media_gateway_info& info, byte_writer& out);
int decode_media_gateway_info(byte_reader& in, media_gateway_info& info,
                              size_t capacity = max_gateway_devices);

// The record ends its message: whatever follows the addresses is the format.
int encode_channel_info(const channel_info& info, byte_writer& out);
int decode_channel_info(byte_reader& in, channel_info& info);

} // namespace gw
