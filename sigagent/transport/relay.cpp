#include "sigagent/transport/relay.h"

#include "sigagent/transport/relay_log.h"

#include <sys/uio.h>

namespace gw::sigagent {
namespace {

constexpr int most_keepalive_misses = 6;
constexpr int most_messages_drained = 64; // so that a chatty server cannot hold the loop
constexpr size_t stream_piece_size = 1024;

// The operation does not suit this relay, or not yet.
constexpr int wrong_state = ENOTTY;
constexpr int bad_datagram = EDOM;

bool is_established(const rsock& relay, int type)
{
    return relay.state == relay_state::established && relay.type == type;
}

void apply_key(const rsock& relay, byte_span payload)
{
    if (relay.encrypt)
        relay_xor(payload, static_cast<uint8_t>(relay.key_word));
}

ssize_t send_on_stream(const unique_fd& connection, byte_view data, int flags = MSG_DONTWAIT)
{
    return TEMP_FAILURE_RETRY(
        ::send(connection.get(), data.data(), data.size(), flags | MSG_NOSIGNAL));
}

ssize_t send_to_relay(const rsock& relay, byte_view datagram)
{
    return TEMP_FAILURE_RETRY(::sendto(relay.socket.get(), datagram.data(), datagram.size(),
                                       MSG_DONTWAIT, as_sockaddr(relay.udp_address),
                                       sizeof relay.udp_address));
}

// Takes whole messages only, so that one that arrives in two pieces is still read in step.
int drain_control_connection(rsock& relay)
{
    for (int count = 0; count < most_messages_drained; ++count) {
        relay_message message;
        const auto read = [&](int flags) {
            return ::recv(relay.control.get(), message.data(), message.size(),
                          MSG_DONTWAIT | flags);
        };
        if (read(MSG_PEEK) != std::ssize(message) || read(0) < 0)
            break;
        const auto kind = relay_parse_keepalive(message);
        if (kind == relay_keepalive_kind::ack)
            relay.keepalive_misses = 0;
        else if (kind == relay_keepalive_kind::request &&
                 send_on_stream(relay.control, relay_keepalive_ack) < 0)
            return RELAY_FAILED(relay, errno);
    }
    return 0;
}

// Gives the last error for the datagram that was no data.
int consume_keepalive(rsock& relay, relay_keepalive_kind kind)
{
    if (kind == relay_keepalive_kind::ack)
        relay.keepalive_misses = 0;
    if (kind == relay_keepalive_kind::request && send_to_relay(relay, relay_keepalive_ack) < 0)
        return errno;
    return EAGAIN;
}

bool set_number(rsock& relay, relay_option option, int value)
{
    if (option == relay_option::timeout)
        relay.timeout = std::chrono::seconds{value};
    else if (option == relay_option::encrypt)
        relay.encrypt = value != 0;
    else if (option == relay_option::udp_ext1)
        relay.udp_ext1 = value == 1;
    else if (option == relay_option::bind_ext1)
        relay.bind_ext1 = value == 1;
    else
        return option == relay_option::unused;
    return true;
}

int fail_quietly(rsock& relay, int error)
{
    relay.last_error = error;
    return -1;
}

} // namespace

std::unique_ptr<rsock> relay_socket(int family, int type, int protocol)
{
    if (family != AF_INET)
        return nullptr;
    unique_fd socket{::socket(family, type | SOCK_CLOEXEC, protocol)};
    if (!socket)
        return nullptr;
    return std::make_unique<rsock>(rsock{.type = type, .socket = std::move(socket)});
}

int relay_setopt(rsock& relay, relay_option option, const relay_option_value& value)
{
    const auto* number = std::get_if<int>(&value);
    const auto* address = std::get_if<sockaddr_in>(&value);
    const auto* text = std::get_if<std::optional<std::string>>(&value);
    if (option == relay_option::server && address && address->sin_family == AF_INET)
        relay.server = *address;
    else if (option == relay_option::user && text)
        relay.user = *text;
    else if (option == relay_option::password && text)
        relay.password = *text;
    else if (!number || !set_number(relay, option, *number))
        return fail_quietly(relay, EINVAL);
    return 0;
}

int relay_listen(rsock& relay)
{
    if (!is_established(relay, SOCK_STREAM))
        return RELAY_FAILED(relay, EINVAL);
    relay.listening = true;
    return 0;
}

ssize_t relay_sendto(rsock& relay, byte_view data, const sockaddr_in& to)
{
    if (!is_established(relay, SOCK_DGRAM))
        return RELAY_FAILED(relay, wrong_state);
    if (to.sin_family != AF_INET)
        return RELAY_FAILED(relay, EINVAL);

    byte_vector datagram(relay_header_size + data.size());
    byte_writer out{datagram};
    out.bytes(relay_datagram_header(relay.channel_id ? relay.channel_id : relay_no_channel, to));
    out.bytes(data);
    apply_key(relay, byte_span{datagram}.subspan(relay_header_size));
    if (send_to_relay(relay, datagram) < 0)
        return RELAY_SYS_ERROR(relay);
    return std::ssize(data);
}

ssize_t relay_recvfrom(rsock& relay, byte_span buffer, sockaddr_in* source)
{
    if (!is_established(relay, SOCK_DGRAM))
        return RELAY_FAILED(relay, wrong_state);

    relay_message header;
    sockaddr_in sender{};
    iovec pieces[] = {{header.data(), header.size()}, {buffer.data(), buffer.size()}};
    msghdr datagram{.msg_name = &sender,
                    .msg_namelen = sizeof sender,
                    .msg_iov = pieces,
                    .msg_iovlen = std::size(pieces)};
    const ssize_t length = TEMP_FAILURE_RETRY(recvmsg(relay.socket.get(), &datagram, MSG_DONTWAIT));
    if (length < 0)
        return RELAY_SYS_ERROR(relay);
    // Anyone can reach our socket, and a header can claim any source.
    if (length < std::ssize(header) || !same_endpoint(sender, relay.udp_address))
        return fail_quietly(relay, bad_datagram);
    if (const auto kind = relay_parse_keepalive(header))
        return fail_quietly(relay, consume_keepalive(relay, *kind));
    if (const int error = relay_parse_datagram_header(header, source ? *source : sender))
        return fail_quietly(relay, error);

    const byte_span payload = buffer.first(static_cast<size_t>(length) - header.size());
    apply_key(relay, payload);
    return std::ssize(payload);
}

ssize_t relay_send(rsock& relay, byte_view data, int flags)
{
    if (!is_established(relay, SOCK_STREAM) || relay.listening)
        return RELAY_FAILED(relay, wrong_state);
    if (!relay.encrypt) {
        const ssize_t sent = send_on_stream(relay.socket, data, flags);
        return sent < 0 ? fail_quietly(relay, errno) : sent;
    }

    ssize_t total = 0;
    for (byte_reader rest{data}; rest.remaining() > 0;) {
        const byte_view clear = rest.bytes(std::min(rest.remaining(), stream_piece_size));
        byte_vector piece{clear.begin(), clear.end()};
        apply_key(relay, piece);
        const ssize_t sent = send_on_stream(relay.socket, piece, flags);
        // What has left must be counted, or the caller would send it twice.
        if (sent < 0)
            return total > 0 ? total : fail_quietly(relay, errno);
        total += sent;
        if (sent < std::ssize(piece))
            break;
    }
    return total;
}

ssize_t relay_recv(rsock& relay, byte_span buffer, int flags)
{
    if (relay.state != relay_state::established || relay.listening)
        return RELAY_FAILED(relay, wrong_state);
    if (relay.type == SOCK_DGRAM)
        return relay_recvfrom(relay, buffer, nullptr);
    const ssize_t length = ::recv(relay.socket.get(), buffer.data(), buffer.size(), flags);
    if (length < 0)
        return fail_quietly(relay, errno);
    apply_key(relay, buffer.first(static_cast<size_t>(length)));
    return length;
}

std::optional<sockaddr_in> relay_getsockname(rsock& relay)
{
    if (relay.state == relay_state::established)
        return relay.bound;
    relay.last_error = EINVAL;
    return std::nullopt;
}

int relay_keepalive(rsock& relay)
{
    if (relay.control) {
        RELAY_LOG("sock=%d(udp)", relay.control.get());
        if (drain_control_connection(relay) < 0)
            return -1;
        if (send_on_stream(relay.control, relay_keepalive_request) < 0)
            return RELAY_SYS_ERROR(relay);
    }
    const ssize_t sent = relay.type == SOCK_DGRAM
                             ? send_to_relay(relay, relay_keepalive_request)
                             : send_on_stream(relay.socket, relay_keepalive_request);
    if (sent < 0)
        return RELAY_SYS_ERROR(relay);
    if (relay.keepalive_misses >= most_keepalive_misses)
        return -1;
    ++relay.keepalive_misses;
    return 0;
}

void _relay_close(rsock& relay)
{
    relay.socket.reset();
    relay.control.reset();
    relay.state = relay_state::none;
}

void relay_close(std::unique_ptr<rsock> relay)
{
    relay.reset();
}

} // namespace gw::sigagent
