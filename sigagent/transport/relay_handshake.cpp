// Setting a relay up: connecting, logging in, and the command.
#include "common/stream_io.h"
#include "common/stun.h"
#include "sigagent/transport/relay_log.h"

namespace gw::sigagent {
namespace {

constexpr int port_attempts = 10;
constexpr uint16_t first_unprivileged_port = 1024;
constexpr uint16_t lowest_retried_port = 5000;

// Ports below `floor` are moved up by that much.
uint16_t random_port(uint16_t floor)
{
    const auto port = static_cast<uint16_t>(stunRand());
    return port < floor ? static_cast<uint16_t>(port + floor) : port;
}

bool bind_port(const rsock& relay, uint16_t port)
{
    const sockaddr_in local = make_address(INADDR_ANY, port);
    return ::bind(relay.socket.get(), as_sockaddr(local), sizeof local) == 0;
}

// The server gives us the port that we have here, unless it is to choose one itself.
int bind_local_socket(rsock& relay, sockaddr_in& requested)
{
    if (port_of(requested) != 0 || relay.bind_ext1)
        return bind_port(relay, port_of(requested)) ? 0 : RELAY_FAILED(relay, errno);
    for (int attempt = 0; attempt < port_attempts; ++attempt) {
        const uint16_t floor = attempt == 0 ? first_unprivileged_port : lowest_retried_port;
        requested.sin_port = htons(random_port(floor));
        if (bind_port(relay, port_of(requested)))
            return 0;
    }
    return RELAY_FAILED(relay, errno);
}

int connection_of(const rsock& relay)
{
    return relay.type == SOCK_DGRAM ? relay.control.get() : relay.socket.get();
}

int connect_to_server(rsock& relay)
{
    if (relay.timeout > 0s)
        RELAY_LOG("%s:%d", host_text(relay.server.sin_addr).c_str(), port_of(relay.server));
    const int error = connect_within(connection_of(relay), relay.server, relay.timeout);
    if (error != 0 && error != ETIMEDOUT)
        RELAY_LOG("socket error %s", std::strerror(error));
    return error == 0 ? 0 : RELAY_FAILED(relay, error);
}

int exchange(rsock& relay, byte_view request, byte_span reply)
{
    int error = send_within(connection_of(relay), request, relay.timeout);
    if (error == 0)
        error = receive_within(connection_of(relay), reply, relay.timeout);
    return error == 0 ? 0 : RELAY_FAILED(relay, error);
}

std::optional<byte_vector> login_request(rsock& relay, relay_method method)
{
    if (method == relay_method::password) {
        RELAY_LOG("using the simple auth method");
    } else if (method == relay_method::qrn) {
        RELAY_LOG("using the qrn encrypt auth method");
        RELAY_LOG("using the new encrypt method");
        relay.key_word = relay_draw_key_word();
        relay.encrypt = true;
    }
    if (relay.user && relay.password)
        return relay_login_request(method, *relay.user, *relay.password, relay.key_word);
    RELAY_LOG("%s", relay.user ? "password missing" : "user name missing");
    return std::nullopt;
}

int log_in(rsock& relay)
{
    if (relay.encrypt)
        RELAY_LOG("the new encrypt method enabled");
    std::array<uint8_t, relay_short_reply_size> reply{};
    if (exchange(relay, relay_greeting(relay.encrypt), reply) < 0)
        return -1;
    const auto method = static_cast<relay_method>(reply.back());
    if (method == relay_method::none)
        return 0;

    const auto request = login_request(relay, method);
    if (!request)
        return RELAY_FAILED(relay, EACCES);
    if (exchange(relay, *request, reply) < 0)
        return -1;
    return reply.back() == 0 ? 0 : RELAY_FAILED(relay, EACCES);
}

int establish_udp(rsock& relay, const relay_reply& reply)
{
    byte_vector bytes(relay_extras_size(relay.command, relay.bind_ext1));
    if (const int error = receive_within(relay.control.get(), bytes, relay.timeout))
        return RELAY_FAILED(relay, error);
    const relay_extras extras = relay_parse_extras(bytes, relay.command, relay.bind_ext1);

    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(relay.socket.get(), as_sockaddr(local), &size) < 0)
        return RELAY_SYS_ERROR(relay);
    relay.udp_address = relay_udp_address(reply, relay.server);
    relay.bound = make_address(relay.server.sin_addr, extras.port.value_or(port_of(local)));
    relay.channel_id = extras.channel_id.value_or(0);

    if (extras.port)
        RELAY_LOG("udp bind ext1 mode: port = %d", *extras.port);
    RELAY_LOG("udp bind succeed: %s/%d", endpoint_text(relay.udp_address).c_str(),
              port_of(relay.bound));
    if (extras.channel_id)
        RELAY_LOG("cmd=%d channel_id=%lx", static_cast<int>(relay.command),
                  static_cast<unsigned long>(relay.channel_id));
    relay_keepalive(relay);
    return 0;
}

int request_command(rsock& relay, const sockaddr_in& address)
{
    RELAY_LOG("cmd=%d %s:%d", static_cast<int>(relay.command), host_text(address.sin_addr).c_str(),
              port_of(address));
    relay_message bytes{};
    if (exchange(relay, relay_command_request(relay.command, address), bytes) < 0) {
        RELAY_LOG("recvn error: %s", std::strerror(relay.last_error));
        return -1;
    }
    const relay_reply reply = relay_parse_reply(bytes);
    if (reply.code != 0)
        return RELAY_FAILED(relay, reply.code);
    if (relay.type == SOCK_DGRAM)
        return establish_udp(relay, reply);
    relay.bound = reply.bound;
    RELAY_LOG("tcp bind succeed: %s", endpoint_text(relay.bound).c_str());
    return 0;
}

int relay_do_cmd(rsock& relay, relay_command command, sockaddr_in address)
{
    RELAY_CHECK_POINT();
    relay.command = command;
    if (relay.type == SOCK_DGRAM) {
        if (bind_local_socket(relay, address) < 0)
            return -1;
        relay.control.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!relay.control)
            return RELAY_SYS_ERROR(relay);
    }
    if (connect_to_server(relay) < 0 || log_in(relay) < 0 || request_command(relay, address) < 0)
        return -1;
    relay.state = relay_state::established;
    RELAY_LOG("bind socket %d", connection_of(relay));
    return 0;
}

} // namespace

int relay_bind(rsock& relay, sockaddr_in address)
{
    const bool allowed =
        host_of(address) == INADDR_ANY || host_of(address) == host_of(relay.server);
    const bool known_type = relay.type == SOCK_STREAM || relay.type == SOCK_DGRAM;
    if (address.sin_family != AF_INET || !allowed || !known_type)
        return RELAY_FAILED(relay, EINVAL);
    if (relay.bind_ext1) {
        RELAY_LOG("relay bind ext1 mode used !!!");
        address.sin_port = 0;
    }
    if (relay.type == SOCK_STREAM)
        return relay_do_cmd(relay, relay_command::bind, address);
    return relay_do_cmd(
        relay, relay.udp_ext1 ? relay_command::udp_with_channel : relay_command::udp, address);
}

int relay_connect(rsock& relay, const sockaddr_in& address)
{
    if (address.sin_family != AF_INET || relay.type != SOCK_STREAM)
        return RELAY_FAILED(relay, EINVAL);
    return relay_do_cmd(relay, relay_command::connect, address);
}

} // namespace gw::sigagent
