// The interface of the voice DSP's driver: its nodes, frames, control messages and requests.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gw::kvdsp {

// Channel N has the voice node <prefix>N and the control node <prefix>ctlN.
inline constexpr char default_prefix[] = "/dev/kvdsp";

// What request_dsp_type answers with on the DSPs that we know.
struct dsp_type {
    std::string_view code;
    bool has_jitter_buffer;
};
inline constexpr dsp_type known_dsp_types[] = {{"SX20", true}, {"SX10", false}};

// A voice frame, little-endian: type (2 bytes), payload length in 16-bit words (1), sequence number
// (1), timestamp in units of two samples (2), then the payload with the bytes of each word swapped.
inline constexpr size_t frame_size = 128;
inline constexpr size_t frame_header_size = 6;
inline constexpr size_t max_frame_payload = frame_size - frame_header_size;

// A T.38 frame goes on with the payload length in bytes (1) and flags (1) before its payload.
inline constexpr size_t t38_header_size = 8;
inline constexpr size_t max_t38_payload = 118;
inline constexpr uint8_t t38_last_frame = 0x01;

enum class frame_type : uint16_t { ulaw = 0, alaw = 1, g729 = 16, g7231 = 20, t38 = 149 };

// A control message begins with its type (2 bytes, little-endian).
inline constexpr size_t message_size = 128;
enum class message_type : uint16_t { dtmf = 234, hook = 239 };
inline constexpr size_t dtmf_digit_offset = 6; // 16 bits: 0 to 15
inline constexpr size_t hook_state_offset = 8; // 16 bits: non-zero on hook
// Set in the type of a DTMF message while the detector is in mode 2, which leaves keys to the host.
inline constexpr uint16_t dtmf_left_to_host = 0x1000;

// Requests take one 32-bit word unless noted.
inline constexpr uint32_t request_tone = _IOW('V', 0x01, uint32_t); // 0 stops
inline constexpr uint32_t request_ringing = _IOW('V', 0x02, uint32_t);
inline constexpr uint32_t request_send_dtmf = _IOW('V', 0x03, uint32_t);
inline constexpr uint32_t request_mute = _IOW('V', 0x07, uint32_t);
inline constexpr uint32_t request_dsp_type = _IOR('V', 0x08, uint32_t); // four characters
inline constexpr uint32_t request_codec = _IOW('V', 0x09, uint32_t);
inline constexpr uint32_t request_dtmf_detector = _IOW('V', 0x0f, uint32_t);
inline constexpr uint32_t request_conference = _IOW('V', 0x1a, uint32_t);
inline constexpr uint32_t request_vad = _IOW('V', 0x1e, uint32_t[2]); // flag, codec word
// Port (1 byte), 0 (1), pin mask (2), value (2), 0 (2).
inline constexpr uint32_t request_gpio_output = _IOW('V', 0x47, uint8_t[8]);
inline constexpr uint32_t request_interface_flags = _IOR('V', 0x50, uint32_t);
inline constexpr uint32_t request_read_threshold = _IOW('V', 0x51, uint32_t); // frames per read
inline constexpr uint32_t request_gpio_input = _IOW('V', 0x52, uint32_t);     // pin in, state out
inline constexpr uint32_t request_gpio_setup = _IOW('V', 0x53, uint32_t);     // pin * 16 + 1

// request_send_dtmf: first without an argument, then with the digit code plus this.
inline constexpr uint32_t send_dtmf_base = 0x8100;

// request_codec: the codec word, with these bits.
inline constexpr uint32_t codec_master = 0x80000000;
inline constexpr uint32_t codec_packet_interface = 0x40000000;
inline constexpr uint32_t codec_disabled = 0x00ff0000;

// request_interface_flags: the voice node carries whole RTP packets instead of frames.
inline constexpr uint32_t interface_packets = 0x1;

} // namespace gw::kvdsp
