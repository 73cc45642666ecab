#include "boardsim/voice_frames.h"

#include "common/text.h"

namespace gw::boardsim {
namespace {

using kvdsp::frame_type;

constexpr dsp_codec ulaw{frame_type::ulaw, 0, 80, 80, law::ulaw};
constexpr dsp_codec alaw{frame_type::alaw, 8, 80, 80, law::alaw};
constexpr dsp_codec g729{frame_type::g729, 18, 80, 10};
constexpr dsp_codec g7231{frame_type::g7231, 4, 240, 20};
constexpr dsp_codec t38{frame_type::t38, 0, 80, 0};

constexpr std::pair<uint32_t, const dsp_codec*> codec_words[] = {
    {0x000050, &ulaw},  {0x010050, &alaw},  {0x10000a, &g729}, {0x10001a, &g729},
    {0x140016, &g7231}, {0x140036, &g7231}, {0x950000, &t38},  {0x950001, &t38},
};

constexpr size_t g729_noise_bytes = 2;
constexpr size_t g7231_frame_bytes[] = {24, 20, 4, 0}; // by the two low bits of the first byte

// RFC 3550, 5.1 and RFC 3551, 6
constexpr size_t rtp_header_size = 12;
constexpr uint8_t rtp_version_bits = 0xc0;
constexpr uint8_t rtp_version_2 = 0x80;
constexpr uint8_t rtp_padding = 0x20;
constexpr uint8_t rtp_extension = 0x10;
constexpr uint8_t rtp_source_count_bits = 0x0f;
constexpr uint8_t rtp_type_bits = 0x7f;
constexpr size_t rtp_timestamp_offset = 4;
constexpr uint8_t comfort_noise_type = 13;
constexpr uint8_t first_dynamic_type = 96;
constexpr uint32_t dsp_source = 0x44535030;

// The size that the frame at the start of `payload` must have; 0 when it is no frame.
size_t next_frame_size(const dsp_codec& codec, byte_view payload)
{
    if (codec.type == frame_type::g7231)
        return payload.empty() ? 0 : g7231_frame_bytes[payload[0] % 4];
    if (codec.type == frame_type::g729 && payload.size() == g729_noise_bytes)
        return g729_noise_bytes;
    return codec.frame_bytes;
}

// What is wrong with a T.38 frame whose words hold `size` bytes; empty when nothing is.
complaint t38_fault(byte_view frame, size_t size)
{
    const size_t length = frame[kvdsp::frame_header_size];
    const uint8_t flags = frame[kvdsp::frame_header_size + 1];
    // The length and the flags share the first word, and the bytes that follow fill the rest.
    const size_t words_of_length =
        (kvdsp::t38_header_size - kvdsp::frame_header_size + length + 1) / 2;
    if (length == 0 || length > kvdsp::max_t38_payload)
        return format("a T.38 payload of %zu bytes", length);
    if (size != 2 * words_of_length)
        return format("a T.38 payload of %zu bytes in %zu words", length, size / 2);
    if (flags & ~kvdsp::t38_last_frame)
        return format("T.38 flags %#x", flags);
    return {};
}

byte_vector swap_pairs(byte_view bytes)
{
    byte_vector swapped(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        swapped[i] = bytes[i ^ 1];
    return swapped;
}

// Empty when the packet is malformed.
byte_view rtp_payload(byte_view packet)
{
    byte_reader in{packet};
    const uint8_t flags = in.u8();
    in.skip(rtp_header_size - 1 + 4 * size_t{static_cast<uint8_t>(flags & rtp_source_count_bits)});
    if (flags & rtp_extension) {
        in.skip(2);
        in.skip(4 * size_t{in.be16()});
    }
    if (!in.ok() || (flags & rtp_version_bits) != rtp_version_2)
        return {};
    const size_t padding = flags & rtp_padding ? packet.back() : 0;
    return in.bytes(in.remaining() - std::min(padding, in.remaining()));
}

} // namespace

const dsp_codec* find_codec(uint32_t word)
{
    for (const auto& [known, codec] : codec_words) {
        if (known == word)
            return codec;
    }
    return nullptr;
}

written_voice parse_frame(const dsp_codec& codec, byte_view frame)
{
    if (frame.size() != kvdsp::frame_size)
        return {.fault = format("a frame of %zu bytes", frame.size())};

    byte_reader in{frame};
    const uint16_t type = in.le16();
    const size_t size = 2 * size_t{in.u8()};
    in.skip(1); // the writer's sequence number, which says nothing of the stream's order
    const uint32_t timestamp = 2U * in.le16();
    const byte_vector payload = swap_pairs(in.bytes(size));
    if (frame_type{type} != codec.type)
        return {.fault = format("frame type %u, but the codec's is %u", type,
                                static_cast<unsigned>(codec.type))};
    if (codec.type == frame_type::t38) {
        const complaint fault = t38_fault(frame, size);
        if (!fault.empty())
            return {.fault = fault};
        return {{{frame.begin(), frame.end()}}};
    }
    if (payload.empty() || size != next_frame_size(codec, payload))
        return {.fault = format("a payload of %zu bytes in frame type %u", size, type)};
    return {.payloads = {payload}, .timestamp = timestamp};
}

written_voice parse_packet(const dsp_codec& codec, byte_view packet)
{
    byte_view rest = rtp_payload(packet);
    if (rest.empty())
        return {.fault = "not an RTP packet with a payload"};
    const int type = packet[1] & rtp_type_bits;
    if (type == comfort_noise_type || type >= first_dynamic_type)
        return {}; // comfort noise and telephone events make no sound here
    if (type != codec.payload_type)
        return {.fault =
                    format("payload type %d, but the codec's is %d", type, codec.payload_type)};

    written_voice voice{.timestamp = byte_reader{packet.subspan(rtp_timestamp_offset)}.be32()};
    while (!rest.empty()) {
        // G.711 has no frames of its own, so a packet may end anywhere.
        const size_t size =
            codec.g711 ? std::min(codec.frame_bytes, rest.size()) : next_frame_size(codec, rest);
        if (size == 0 || size > rest.size())
            return {.fault = format("a broken frame in payload type %d", type)};
        voice.payloads.emplace_back(rest.data(), rest.data() + size);
        rest = rest.subspan(size);
    }
    return voice;
}

byte_vector build_frame(const dsp_codec& codec, uint8_t sequence, uint32_t timestamp,
                        byte_view payload)
{
    const size_t words = payload.size() / 2;
    byte_vector frame(kvdsp::frame_size);
    byte_writer out{frame};
    out.le16(static_cast<uint16_t>(codec.type));
    out.u8(static_cast<uint8_t>(words));
    out.u8(sequence);
    out.le16(static_cast<uint16_t>(timestamp / 2));
    out.bytes(swap_pairs(payload.first(2 * words)));
    return frame;
}

byte_vector build_packet(const dsp_codec& codec, uint16_t sequence, uint32_t timestamp,
                         byte_view payload)
{
    byte_vector packet(rtp_header_size + payload.size());
    byte_writer out{packet};
    out.u8(rtp_version_2);
    out.u8(codec.payload_type);
    out.be16(sequence);
    out.be32(timestamp);
    out.be32(dsp_source);
    out.bytes(payload);
    return packet;
}

} // namespace gw::boardsim
