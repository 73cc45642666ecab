/*
 * Exchanges length-prefixed messages with vox over a Unix stream socket, and RTP packets with it
 * over UDP. Requests are assembled in a buffer, framed, written, and followed by the callback that
 * lets vox run; only then is the reply read, because the read blocks and a vox in the same thread
 * could not answer meanwhile. A call's far end learns where to send from the reply to its channel
 * request, so it must connect before it sends.
 */
#include "tests/vox/support/vox_clients.h"

#include "platform/root.h"

#include <numeric>

namespace gw::test {
namespace {

// The writer fills a fixed buffer that is then cut to the length used. A message must fit in 8192
// bytes, and one framed by send() includes its two length bytes in that.
template <typename Write>
byte_vector build(Write write)
{
    byte_vector bytes(8192);
    byte_writer out{bytes};
    write(out);
    bytes.resize(out.size());
    return bytes;
}

} // namespace

// An empty callback is replaced by one that does nothing, since calling an empty std::function
// throws.
vox_link::vox_link(const std::string& path, std::function<void()> let_vox_run)
    : socket_{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)},
      let_vox_run_{let_vox_run ? std::move(let_vox_run) : [] {}}
{
    // Limits how long a read may block. The division drops fractions, and patience must be at
    // least a second, because a zero timeout means waiting forever.
    const timeval limit{.tv_sec = static_cast<time_t>(patience / 1s)};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_un address = platform::unix_address(path);
    if (::connect(socket_.get(), as_sockaddr(address), sizeof address) < 0)
        socket_.reset();
    let_vox_run_();
}

void vox_link::close()
{
    // The descriptor is closed first so that vox finds the end of the stream when it runs.
    socket_.reset();
    let_vox_run_();
}

// Writes without a length, so a test can send partial frames. A write to a closed peer raises no
// signal and its result is ignored; the loss shows up as an empty reply.
void vox_link::send_raw(byte_view bytes)
{
    ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    let_vox_run_();
}

void vox_link::send(byte_view payload)
{
    send_raw(build([&](byte_writer& out) {
        // The length is little-endian and does not count itself: the payload 01 travels as 01 00
        // 01.
        out.le16(static_cast<uint16_t>(payload.size()));
        out.bytes(payload);
    }));
}

void vox_link::say(std::initializer_list<std::string> commands)
{
    for (const std::string& command : commands)
        send(bytes_of(command));
}

byte_vector vox_link::read_exactly(size_t count)
{
    byte_vector bytes(count);
    // A timeout, an error and an early end of the stream all give an empty result, and bytes of an
    // incomplete read are dropped.
    if (count == 0 || ::recv(socket_.get(), bytes.data(), count, MSG_WAITALL) != std::ssize(bytes))
        return {};
    return bytes;
}

byte_vector vox_link::receive()
{
    // A message of length zero and an ended connection look the same to the caller.
    const byte_vector length = read_exactly(2);
    return read_exactly(byte_reader{length}.le16());
}

byte_vector vox_link::request(byte_view payload)
{
    send(payload);
    return receive();
}

std::string vox_link::outcome(byte_view payload)
{
    const byte_vector reply = request(payload);
    if (reply.empty())
        return "no reply";
    // A reply's type is the request's plus one, such as 02 for 01, so the payload must not be
    // empty.
    if (reply[0] == payload[0] + 1)
        return "ok";
    // An error is a zero byte, the text and a closing zero. The size check keeps a lone zero byte,
    // which is both first and last, from giving a reversed range below.
    if (reply[0] != 0 || reply.size() < 2 || reply.back() != 0)
        return "a malformed reply";
    return {reply.begin() + 1, reply.end() - 1};
}

std::optional<media_gateway_info> vox_link::get_info()
{
    const byte_vector reply = request(hex("01"));
    byte_reader in{reply};
    media_gateway_info info;
    // Reading the type also moves the reader on to the fields that the decoder expects, so it has
    // to come first.
    if (in.u8() != 2 || decode_media_gateway_info(in, info) < 0)
        return std::nullopt;
    return info;
}

std::optional<channel_info> vox_link::open_channel(const channel_info& info)
{
    const byte_vector reply = request(encode_request(hex("03"), info));
    byte_reader in{reply};
    channel_info opened;
    if (in.u8() != 4 || decode_channel_info(in, opened) < 0)
        return std::nullopt;
    return opened;
}

std::string vox_link::set_attribute(std::string_view name, std::string_view value)
{
    return outcome(build([&](byte_writer& out) {
        out.u8(15);
        for (const std::string_view text : {name, value}) {
            // One byte holds each length, so a name or value may have at most 255 bytes.
            out.u8(static_cast<uint8_t>(text.size()));
            out.text(text);
        }
    }));
}

std::string vox_link::send_digits(int32_t channel_id, uint8_t payload_type, std::string_view digits)
{
    return outcome(build([&](byte_writer& out) {
        out.bytes(hex("0d 06"));
        out.le32(static_cast<uint32_t>(channel_id));
        // The length covers the payload type as well as the digits: "12" gives 3.
        out.le16(static_cast<uint16_t>(1 + digits.size()));
        out.u8(payload_type);
        out.text(digits);
    }));
}

byte_vector encode_request(byte_view head, const channel_info& info)
{
    return build([&](byte_writer& out) {
        out.bytes(head);
        encode_channel_info(info, out);
    });
}

byte_vector build_rtp(const rtp_fields& fields)
{
    return build([&](byte_writer& out) {
        // Version 2 with no padding, extension or contributing sources, the one form that
        // parse_rtp accepts.
        out.u8(0x80);
        // The marker is the top bit, so payload type 8 with the marker set becomes 0x88.
        out.u8(static_cast<uint8_t>(fields.payload_type | (fields.marker ? 0x80 : 0)));
        out.be16(fields.sequence);
        out.be32(fields.timestamp);
        out.be32(fields.ssrc);
        out.bytes(fields.payload);
    });
}

rtp_fields parse_rtp(byte_view packet)
{
    if (packet.size() < 12 || packet[0] != 0x80)
        return {.payload_type = -1};
    byte_reader in{packet.subspan(2)};
    // Braces guarantee evaluation from left to right, which keeps the three reads in the order of
    // the header.
    return {packet[1] & 0x7f, packet[1] >= 0x80, in.be16(),
            in.be32(),        in.be32(),         to_vector(in.rest())};
}

byte_vector counting(size_t size, uint8_t first)
{
    byte_vector bytes(size);
    // The count wraps after 255: four bytes from 254 are 254, 255, 0, 1.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

bool far_end::connect(vox_link& line, int32_t channel_id, int32_t rtp_session_id, int mode)
{
    const auto opened = line.open_channel({.channel_id = channel_id,
                                           .rtp_session_id = rtp_session_id,
                                           .mode = mode,
                                           .remote_rtp = socket.address()});
    // A reply without a media address counts as a refusal, as there would be nowhere to send.
    if (!opened || !opened->local_rtp)
        return false;
    gateway = *opened->local_rtp;
    return true;
}

void far_end::send(int payload_type, byte_view payload, uint32_t samples)
{
    next_.payload_type = payload_type;
    next_.payload = to_vector(payload);
    socket.send(gateway, text_of(build_rtp(next_)));
    // Advancing after the send makes the first packet 0 at timestamp 0, and by default the second
    // 1 at 160.
    ++next_.sequence;
    next_.timestamp += samples;
}

std::vector<rtp_fields> far_end::take()
{
    std::vector<rtp_fields> packets;
    // Drains the socket until nothing is waiting; datagrams that do not parse are kept, with type
    // -1.
    while (const auto datagram = socket.receive())
        packets.push_back(parse_rtp(bytes_of(*datagram)));
    return packets;
}

} // namespace gw::test
