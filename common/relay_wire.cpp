#include "common/relay_wire.h"

#include "common/inet.h"
#include "common/md5.h"
#include "platform/clock.h"

#include <cerrno>
#include <cstring>

namespace gw {
namespace {

constexpr uint8_t socks_version = 5;
constexpr uint8_t login_version = 1;
constexpr uint8_t address_type_ipv4 = 1;
constexpr uint8_t extension_mark = 0xdb;

sockaddr_in read_address(byte_reader& in)
{
    const uint32_t host = in.be32();
    return make_address(host, in.be16());
}

bool has_port(relay_command command, bool bind_ext1)
{
    return bind_ext1 && command >= relay_command::udp;
}

bool has_channel_id(relay_command command)
{
    return command >= relay_command::udp_with_channel;
}

} // namespace

byte_vector relay_greeting(bool offer_qrn)
{
    constexpr auto password = static_cast<uint8_t>(relay_method::password);
    if (offer_qrn)
        return {socks_version, 2, static_cast<uint8_t>(relay_method::qrn), password};
    return {socks_version, 1, password};
}

std::optional<byte_vector> relay_login_request(relay_method method, std::string_view user,
                                               std::string_view password, uint32_t key_word)
{
    if (user.size() > UINT8_MAX || password.size() > UINT8_MAX)
        return std::nullopt;

    std::array<uint8_t, 3 + 2 * UINT8_MAX> buffer;
    byte_writer out{buffer};
    out.u8(login_version);
    out.u8(static_cast<uint8_t>(user.size()));
    out.text(user);
    if (method == relay_method::password) {
        out.u8(static_cast<uint8_t>(password.size()));
        out.text(password);
    } else if (method == relay_method::qrn) {
        out.be32(key_word);
        out.bytes(md5({bytes_of(user), out.written().last(sizeof key_word), bytes_of(password)}));
    } else {
        return std::nullopt;
    }
    return byte_vector{out.written().begin(), out.written().end()};
}

uint32_t relay_draw_key_word()
{
    // Stepping the time, where reading it again might spin on a coarse clock.
    for (auto time = platform::wall_now().time_since_epoch();; time += 1us) {
        const auto word = static_cast<uint32_t>((time / 1s) ^ (time % 1s).count());
        if ((word & 0xff) != 0)
            return word;
    }
}

relay_message relay_command_request(relay_command command, const sockaddr_in& address)
{
    relay_message request = relay_datagram_header(address_type_ipv4, address);
    request[0] = socks_version;
    request[1] = static_cast<uint8_t>(command);
    return request;
}

relay_reply relay_parse_reply(byte_view reply)
{
    byte_reader in{reply};
    in.skip(1);
    const uint8_t code = in.u8();
    in.skip(2);
    return {code, read_address(in)};
}

sockaddr_in relay_udp_address(const relay_reply& reply, const sockaddr_in& server)
{
    if (host_of(reply.bound) == INADDR_ANY)
        return make_address(server.sin_addr, port_of(reply.bound));
    return reply.bound;
}

size_t relay_extras_size(relay_command command, bool bind_ext1)
{
    return (has_port(command, bind_ext1) ? 2 : 0) + (has_channel_id(command) ? 4 : 0);
}

relay_extras relay_parse_extras(byte_view extras, relay_command command, bool bind_ext1)
{
    byte_reader in{extras};
    relay_extras parsed;
    if (has_port(command, bind_ext1))
        parsed.port = in.be16();
    if (has_channel_id(command))
        parsed.channel_id = in.be32();
    return parsed;
}

std::optional<relay_keepalive_kind> relay_parse_keepalive(byte_view message)
{
    if (message.size() < relay_header_size || message[0] != extension_mark)
        return std::nullopt;
    if (message[1] == relay_keepalive_request[1])
        return relay_keepalive_kind::request;
    if (message[1] == relay_keepalive_ack[1])
        return relay_keepalive_kind::ack;
    return relay_keepalive_kind::unknown;
}

relay_message relay_datagram_header(uint32_t first_word, const sockaddr_in& destination)
{
    relay_message header;
    byte_writer out{header};
    out.be32(first_word);
    out.be32(host_of(destination));
    out.be16(port_of(destination));
    return header;
}

int relay_parse_datagram_header(byte_view header, sockaddr_in& source)
{
    byte_reader in{header};
    const uint8_t reserved = in.u8();
    const uint8_t code = in.u8();
    const uint16_t address_type = in.be16();
    const sockaddr_in sender = read_address(in);
    if (!in.ok() || reserved != 0)
        return EDOM;
    if (code != 0)
        return code;
    if (address_type != address_type_ipv4)
        return EDOM;
    source = sender;
    return 0;
}

void relay_xor(byte_span data, uint8_t key)
{
    if (key == 0)
        return;
    // A word at a time; memcpy makes that safe at any alignment.
    const uint32_t key_word = key * 0x01010101U;
    for (uint32_t word = 0; data.size() >= sizeof word; data = data.subspan(sizeof word)) {
        std::memcpy(&word, data.data(), sizeof word);
        word ^= key_word;
        std::memcpy(data.data(), &word, sizeof word);
    }
    for (uint8_t& byte : data)
        byte ^= key;
}

byte_vector relay_stream_opening(uint32_t channel_id)
{
    byte_vector opening(6);
    byte_writer out{opening};
    out.u8(extension_mark);
    out.u8(0);
    out.be32(channel_id);
    return opening;
}

std::optional<byte_vector> relay_stream_frame(const sockaddr_in& destination, byte_view payload)
{
    const size_t length = relay_header_size + payload.size();
    if (length > UINT16_MAX)
        return std::nullopt;
    byte_vector frame(length);
    byte_writer out{frame};
    out.bytes(relay_datagram_header(static_cast<uint32_t>(length) << 16 | address_type_ipv4,
                                    destination));
    out.bytes(payload);
    return frame;
}

} // namespace gw
