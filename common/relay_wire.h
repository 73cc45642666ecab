// The wire format of the relay tunnel: SOCKS5 (RFC 1928, RFC 1929) with an MD5 login that also
// turns on a payload XOR, keepalives, channel ids, and UDP carried over TCP.
#pragma once

#include "common/bytes.h"

#include <netinet/in.h>

#include <array>
#include <optional>

namespace gw {

enum class relay_method : uint8_t { none = 0, password = 2, qrn = 0xdb };

enum class relay_command : uint8_t {
    connect = 1,
    bind = 2,
    udp = 3,
    udp_with_channel = 4,
    udp_over_tcp = 5,
};

// The answers to the greeting and to the login: a version, then the method or a status (0 is good).
inline constexpr size_t relay_short_reply_size = 2;

// A command request or reply, a keepalive, or the header of a datagram.
using relay_message = std::array<uint8_t, 10>;
inline constexpr size_t relay_header_size = sizeof(relay_message);

// The handshake.

byte_vector relay_greeting(bool offer_qrn);

// None for a method that has no login, and for a name or password above 255 bytes. Only the QRN
// method uses the key word, whose low byte is then the payload XOR.
std::optional<byte_vector> relay_login_request(relay_method method, std::string_view user,
                                               std::string_view password, uint32_t key_word);

// Drawn from the clock. Its low byte is never 0.
uint32_t relay_draw_key_word();

relay_message relay_command_request(relay_command command, const sockaddr_in& address);

struct relay_reply {
    uint8_t code; // 0 for success
    sockaddr_in bound;
};

relay_reply relay_parse_reply(byte_view reply);

// Where datagrams go. A server that names no address means its own.
sockaddr_in relay_udp_address(const relay_reply& reply, const sockaddr_in& server);

// What follows the reply to a UDP command.
struct relay_extras {
    std::optional<uint16_t> port; // with bind-ext1: the port that the server bound
    std::optional<uint32_t> channel_id;
};

size_t relay_extras_size(relay_command command, bool bind_ext1);
relay_extras relay_parse_extras(byte_view extras, relay_command command, bool bind_ext1);

// Keepalives, on the UDP path and on the TCP connection alike.

inline constexpr relay_message relay_keepalive_request{0xdb, 0, 0, 1};
inline constexpr relay_message relay_keepalive_ack{0xdb, 1, 0, 1};

enum class relay_keepalive_kind { request, ack, unknown };

// None for a message that is no keepalive.
std::optional<relay_keepalive_kind> relay_parse_keepalive(byte_view message);

// Datagrams.

// The first word of a header without a channel id: no fragment, and an IPv4 address.
inline constexpr uint32_t relay_no_channel = 1;

relay_message relay_datagram_header(uint32_t first_word, const sockaddr_in& destination);

// 0 for a datagram with data, whose sender is then in `source`. Else the server's failure code, or
// EDOM for a header that is short or malformed.
int relay_parse_datagram_header(byte_view header, sockaddr_in& source);

// Its own inverse. A key of 0 changes nothing.
void relay_xor(byte_span data, uint8_t key);

// UDP over TCP. A frame is a datagram whose first two bytes hold the length of the whole.

inline constexpr size_t relay_frame_length_size = 2;

byte_vector relay_stream_opening(uint32_t channel_id);
// None when the payload is too long for a frame.
std::optional<byte_vector> relay_stream_frame(const sockaddr_in& destination, byte_view payload);

} // namespace gw
