// The header of an RTP packet (RFC 3550 section 5.1).
#pragma once

#include "common/bytes.h"

#include <chrono>
#include <optional>

namespace gw::vox {

inline constexpr size_t rtp_header_size = 12;
inline constexpr size_t rtp_max_packet = 4096;
inline constexpr int rtp_version = 2;

// RFC 3550 A.1: how far the sequence numbers of one stream may run ahead, and fall behind. A larger
// jump is a sender that started over.
inline constexpr uint16_t rtp_max_dropout = 3000;
inline constexpr uint16_t rtp_max_misorder = 100;
inline constexpr uint32_t rtp_seq_mod = 1 << 16;

// The RTP clock runs at 8000 Hz for every payload.
using rtp_ticks = std::chrono::duration<int64_t, std::ratio<1, 8000>>;

// The bits of byte 0.
inline constexpr uint8_t rtp_version_bits = 0x80;
inline constexpr uint8_t rtp_padding_bit = 0x20;
inline constexpr uint8_t rtp_extension_bit = 0x10;
inline constexpr uint8_t rtp_csrc_count_bits = 0x0f;
// The bits of byte 1.
inline constexpr uint8_t rtp_marker_bit = 0x80;
inline constexpr uint8_t rtp_payload_type_bits = 0x7f;

struct rtp_header {
    bool marker = false;
    uint8_t payload_type = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

struct rtp_packet {
    rtp_header header;
    byte_view payload; // all that follows the CSRC list and the header extension
};

// How far `a` lies after `b`, across the wrap.
inline int32_t timestamp_distance(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b);
}

// The top two bits of an RTP or RTCP packet; 0 when it is empty.
inline int rtp_version_of(byte_view packet)
{
    return byte_reader{packet}.u8() >> 6;
}

// None when the bytes end before the payload begins. The version is not looked at.
inline std::optional<rtp_packet> rtp_parse(byte_view bytes)
{
    byte_reader in{bytes};
    const uint8_t first = in.u8();
    const uint8_t second = in.u8();
    const rtp_header header{.marker = (second & rtp_marker_bit) != 0,
                            .payload_type = static_cast<uint8_t>(second & rtp_payload_type_bits),
                            .sequence = in.be16(),
                            .timestamp = in.be32(),
                            .ssrc = in.be32()};
    in.skip(sizeof(uint32_t) * (first & rtp_csrc_count_bits));
    // Taken for payload, an extension would be played as noise or read as digits.
    if ((first & rtp_extension_bit) != 0) {
        in.skip(sizeof(uint16_t)); // the profile's own field
        in.skip(sizeof(uint32_t) * in.be16());
    }
    if (!in.ok())
        return std::nullopt;
    return rtp_packet{header, in.rest()};
}

// Twelve bytes: version 2, and no padding, extension or CSRC list.
inline void rtp_write_header(const rtp_header& header, byte_writer& out)
{
    out.u8(rtp_version_bits);
    out.u8(static_cast<uint8_t>((header.marker ? rtp_marker_bit : 0) |
                                (header.payload_type & rtp_payload_type_bits)));
    out.be16(header.sequence);
    out.be32(header.timestamp);
    out.be32(header.ssrc);
}

} // namespace gw::vox
