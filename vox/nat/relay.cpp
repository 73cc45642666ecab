// Making, binding and closing a relay, and moving data through it.
#include "vox/nat/relay_sock.h"

#include "common/stream_io.h"
#include "framework/log.h"
#include "framework/options.h"
#include "framework/scheduler.h"
#include "framework/sockets.h"

#include <sys/uio.h>

namespace gw::vox {
namespace {

constexpr int rebind_priority = 16;
constexpr int free_priority = 256;

int refuse(relay_sock& relay, int error)
{
    LOGFAIL();
    return relay_fail(relay, error);
}

// What a send or receive gave, as our result.
int checked(relay_sock& relay, ssize_t count)
{
    return count < 0 ? relay_fail(relay, errno) : static_cast<int>(count);
}

int move_some(stream_transfer& transfer, ssize_t count)
{
    if (count < 0)
        return errno == EAGAIN || errno == EINTR || errno == EINPROGRESS ? 0 : errno;
    transfer.done += static_cast<size_t>(count);
    return count == 0 ? EPIPE : 0;
}

int set_number(relay_sock& relay, relay_option option, int number)
{
    switch (option) {
    case relay_option::timeout:
        relay.timeout = std::chrono::seconds{number};
        return 0;
    case relay_option::non_blocking:
        relay.non_blocking = number != 0;
        return 0;
    case relay_option::port_range:
        relay.first_port = static_cast<uint16_t>(number);
        relay.port_count = static_cast<uint16_t>(number >> 16);
        return 0;
    case relay_option::keepalive_on_data:
        if (!relay.is_udp())
            break;
        relay.keepalive_on_data = number != 0;
        return 0;
    default:
        break;
    }
    return relay_fail(relay, EINVAL);
}

relay_command bind_command(const relay_sock& relay)
{
    if (!relay.is_udp())
        return relay_command::bind;
    if (app_getopt("relay-udp-over-tcp"))
        return relay_command::udp_over_tcp;
    return app_getopt("relay-udp-ext1") ? relay_command::udp_with_channel : relay_command::udp;
}

void rebind(relay_sock& relay)
{
    DLOG("connect to server %s:%d\n", host_text(relay.server.sin_addr).c_str(),
         port_of(relay.server));
    relay.socket.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, relay.protocol));
    relay.non_blocking = true;
    const sockaddr_in address =
        relay.bind_ext1 ? make_address(relay.bound.sin_addr, 0) : relay.bound;
    if (relay_do_cmd(relay, relay.command, address) < 0 && relay.last_error != EINPROGRESS)
        relay_error(relay, relay_command_done);
}

bool is_from_relay(const relay_sock& relay, const sockaddr_in& sender)
{
    return same_endpoint(sender, relay.udp_address) ||
           std::any_of(relay.udpconns.begin(), relay.udpconns.end(), [&](const udpconn& conn) {
               return same_endpoint(sender, conn.delivery_address);
           });
}

int send_datagram(relay_sock& relay, byte_view data, int flags, const sockaddr_in& destination)
{
    // The two low bits of the channel id give way to the address type.
    const uint32_t first_word = (relay.channel_id & ~3U) | relay_no_channel;
    std::array<uint8_t, relay_header_size + relay_max_payload> buffer;
    byte_writer out{buffer};
    out.bytes(relay_datagram_header(first_word, destination));
    out.bytes(data);
    relay_xor(out.written().subspan(relay_header_size), relay.xor_key);
    const int sent = checked(relay, sendto(relay.socket.get(), buffer.data(), out.size(), flags,
                                           as_sockaddr(relay.udp_address), sizeof(sockaddr_in)));
    return sent < 0 ? -1 : sent - static_cast<int>(relay_header_size);
}

bool carries_stream(const relay_sock& relay)
{
    return !relay.is_udp() && relay.established() && !relay.listening;
}

void free_relay(relay_sock& relay)
{
    delete &relay;
}

} // namespace

int stream_transfer::send_some(int fd)
{
    return move_some(*this, send(fd, rest().data(), rest().size(), MSG_DONTWAIT | MSG_NOSIGNAL));
}

int stream_transfer::receive_some(int fd)
{
    return move_some(*this, recv(fd, rest().data(), rest().size(), MSG_DONTWAIT));
}

int relay_fail(relay_sock& relay, int error)
{
    relay.last_error = error;
    return -1;
}

relay_ptr relay_socket(int family, int type, int protocol)
{
    if (family != AF_INET || (type != SOCK_DGRAM && type != SOCK_STREAM))
        return nullptr;
    unique_fd local{socket(family, type | SOCK_CLOEXEC, protocol)};
    if (!local) {
        LOGSYSERR();
        return nullptr;
    }
    return relay_ptr{new relay_sock{.type = type,
                                    .protocol = protocol,
                                    .socket = std::move(local),
                                    .server = relay_server_in_favour()}};
}

void relay_close(relay_sock* relay)
{
    unregister_object(relay);
    *relay = {.last_error = relay->last_error};
    schedule_task({*relay, free_relay}, free_priority);
}

int relay_setopt(relay_sock& relay, relay_option option, const relay_option_value& value)
{
    const auto* const address = std::get_if<sockaddr_in>(&value);
    const auto* const text = std::get_if<std::optional<std::string>>(&value);
    if (const int* const number = std::get_if<int>(&value))
        return set_number(relay, option, *number);
    if (option == relay_option::server && address != nullptr && is_valid_addr(*address))
        relay.server = *address;
    else if (option == relay_option::user && text != nullptr)
        relay.user = *text;
    else if (option == relay_option::password && text != nullptr)
        relay.password = *text;
    else
        return relay_fail(relay, EINVAL);
    return 0;
}

int relay_bind(relay_sock& relay, const sockaddr_in& address)
{
    if (!is_valid_addr(address) ||
        (host_of(address) != INADDR_ANY && host_of(address) != host_of(relay.server)))
        return refuse(relay, EINVAL);
    relay.bind_ext1 = app_getopt("relay-bind-ext1").has_value();
    if (relay.bind_ext1)
        DLOG("relay bind ext1 mode used !!!");
    return relay_do_cmd(relay, bind_command(relay),
                        relay.bind_ext1 ? make_address(address.sin_addr, 0) : address);
}

int relay_connect(relay_sock& relay, const sockaddr_in& address)
{
    if (relay.is_udp() || !is_valid_addr(address))
        return refuse(relay, EINVAL);
    return relay_do_cmd(relay, relay_command::connect, address);
}

int relay_listen(relay_sock& relay)
{
    if (relay.is_udp() || !relay.established())
        return refuse(relay, EINVAL);
    relay.listening = true;
    return 0;
}

relay_ptr relay_accept(relay_sock& relay, sockaddr_in* peer)
{
    const auto fail = [&relay](int error) {
        relay_fail(relay, error);
        return nullptr;
    };
    if (!relay.listening || !relay.established())
        return fail(ENOTTY);
    relay_message message;
    if (const int error = receive_within(relay.socket.get(), message, platform::forever))
        return fail(error);
    if (relay_parse_keepalive(message) == relay_keepalive_kind::request)
        DLOG("keep alive request from server!");
    if (relay_take_tcp_keepalive(relay, message))
        return fail(EINTR);
    const relay_reply reply = relay_parse_reply(message);
    if (reply.code != 0)
        return fail(reply.code);

    if (peer != nullptr)
        *peer = reply.bound;
    unregister_object(&relay);
    relay.keepalive_timer.reset();
    relay.state = relay_state::connecting;
    schedule_task({relay, rebind}, rebind_priority);
    return relay_ptr{new relay_sock{.type = relay.type,
                                    .protocol = relay.protocol,
                                    .socket = std::move(relay.socket),
                                    .server = relay.server,
                                    .command = relay.command,
                                    .state = relay_state::established,
                                    .bound = relay.bound,
                                    .xor_key = relay.xor_key}};
}

int relay_sendto(relay_sock& relay, byte_view data, int flags, const sockaddr_in& destination)
{
    if (!relay.is_udp() || !relay.established())
        return relay_fail(relay, ENOTTY);
    if (!is_valid_addr(destination))
        return relay_fail(relay, EINVAL);
    if (data.size() > relay_max_payload)
        return relay_fail(relay, EMSGSIZE);

    const int sent = relay.udpconns.empty() ? send_datagram(relay, data, flags, destination)
                                            : relay_send_over_tcp(relay, data, destination);
    if (sent >= 0 && relay.keepalive_on_data && relay.control && relay.misses == 0)
        relay_tcp_keepalive_timeout(relay);
    return sent;
}

int relay_recvfrom(relay_sock& relay, byte_span buffer, int flags, sockaddr_in* source)
{
    if (!relay.is_udp() || !relay.established())
        return relay_fail(relay, ENOTTY);

    relay_message header;
    sockaddr_in sender{};
    iovec pieces[] = {{header.data(), header.size()}, {buffer.data(), buffer.size()}};
    msghdr message{.msg_name = &sender,
                   .msg_namelen = sizeof sender,
                   .msg_iov = pieces,
                   .msg_iovlen = std::size(pieces)};
    const int received = checked(relay, recvmsg(relay.socket.get(), &message, flags & ~MSG_TRUNC));
    if (received < 0)
        return -1;
    const int length = received - static_cast<int>(header.size());
    if (length < 0 || !is_from_relay(relay, sender))
        return relay_fail(relay, EDOM);
    if (relay_take_udp_keepalive(relay, header))
        return relay_fail(relay, EINTR);
    if (const int error = relay_parse_datagram_header(header, source != nullptr ? *source : sender))
        return relay_fail(relay, error);

    relay.misses = 0;
    relay_xor(buffer.first(length), relay.xor_key);
    return length;
}

bool relay_intercept(relay_sock& relay, const sockaddr_in& sender, byte_view datagram)
{
    if (!is_from_relay(relay, sender))
        return false;
    relay_take_udp_keepalive(relay, datagram);
    return true;
}

int relay_send(relay_sock& relay, byte_view data, int flags)
{
    if (!carries_stream(relay))
        return relay_fail(relay, ENOTTY);
    byte_vector scrambled{data.begin(), data.end()};
    relay_xor(scrambled, relay.xor_key);
    return checked(
        relay, send(relay.socket.get(), scrambled.data(), scrambled.size(), flags | MSG_NOSIGNAL));
}

int relay_recv(relay_sock& relay, byte_span buffer, int flags)
{
    if (relay.is_udp())
        return relay_recvfrom(relay, buffer, flags, nullptr);
    if (!carries_stream(relay))
        return relay_fail(relay, ENOTTY);
    const int length =
        checked(relay, recv(relay.socket.get(), buffer.data(), buffer.size(), flags & ~MSG_TRUNC));
    if (length > 0)
        relay_xor(buffer.first(length), relay.xor_key);
    return length;
}

int relay_getsockname(relay_sock& relay, sockaddr_in& address)
{
    if (!relay.established() && !relay.listening)
        return relay_fail(relay, EINVAL);
    address = relay.bound;
    return 0;
}

int relay_get_last_error(const relay_sock& relay)
{
    return relay.last_error;
}

relay_state relay_get_state(const relay_sock& relay)
{
    return relay.state;
}

int relay_socket_no(const relay_sock& relay)
{
    return relay.socket.get();
}

int relay_get_sock(const relay_sock& relay)
{
    return relay.socket.get();
}

int relay_wait_socket(const relay_sock& relay, int events, std::chrono::milliseconds timeout)
{
    return wait_socket(relay.socket.get(), events, timeout);
}

} // namespace gw::vox
