// The handshake with the relay server: one state machine, driven by a blocking loop or by events.
#include "vox/nat/relay_sock.h"

#include "common/stream_io.h"
#include "framework/log.h"
#include "framework/options.h"
#include "framework/sockets.h"

#include <fcntl.h>

#include <cstdlib>

namespace gw::vox {
namespace {

constexpr int random_port_tries = 10;
constexpr uint16_t lowest_random_port = 2000;
constexpr int connection_priority = 6;
constexpr int first_udpconns = 3;

int bind_local(relay_sock& relay, uint16_t port)
{
    const sockaddr_in address = make_address(INADDR_ANY, port);
    return bind(relay.socket.get(), as_sockaddr(address), sizeof address) < 0 ? errno : 0;
}

uint16_t random_port(const relay_sock& relay)
{
    const auto value = static_cast<uint16_t>(std::rand());
    if (relay.port_count != 0)
        return static_cast<uint16_t>(relay.first_port + value % relay.port_count);
    return value < lowest_random_port ? static_cast<uint16_t>(value + lowest_random_port) : value;
}

// The server takes the port that the request names, so the local socket and the request agree.
int bind_udp_socket(relay_sock& relay)
{
    if (port_of(relay.bound) != 0 || relay.bind_ext1)
        return bind_local(relay, port_of(relay.bound));
    int error = EADDRINUSE;
    for (int tries = 0; tries < random_port_tries && error != 0; ++tries) {
        relay.bound.sin_port = htons(random_port(relay));
        error = bind_local(relay, port_of(relay.bound));
    }
    return error;
}

int prepare_sockets(relay_sock& relay)
{
    if (relay.is_udp()) {
        if (const int error = bind_udp_socket(relay))
            return error;
        relay.control.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!relay.control)
            return errno;
    }
    const int on = 1;
    if (setsockopt(relay.connection(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(relay.connection(), SOL_SOCKET, SO_PRIORITY, &connection_priority,
                   sizeof connection_priority) < 0)
        LOGSYSERR();
    return 0;
}

// The steps return 0 or the error that ends the handshake.

int begin_sending(relay_sock& relay, relay_state state, byte_view message)
{
    relay.state = state;
    relay.message = {{message.begin(), message.end()}};
    relay.sending = true;
    return 0;
}

int begin_greeting(relay_sock& relay)
{
    return begin_sending(relay, relay_state::greeting,
                         relay_greeting(app_getopt("relay-encrypt").has_value()));
}

int begin_request(relay_sock& relay)
{
    return begin_sending(relay, relay_state::requesting,
                         relay_command_request(relay.command, relay.bound));
}

int begin_login(relay_sock& relay, relay_method method)
{
    const auto user = relay.user ? relay.user : app_getopt("relay-username");
    const auto password = relay.password ? relay.password : app_getopt("relay-password");
    if (!user || !password) {
        DLOG("%s", user ? "password missing" : "user name missing");
        return EACCES;
    }
    if (method == relay_method::qrn)
        relay.xor_key = static_cast<uint8_t>(relay_draw_key_word());
    const auto request = relay_login_request(method, *user, *password, relay.xor_key * 0x01010101U);
    return request ? begin_sending(relay, relay_state::authenticating, *request) : EACCES;
}

int take_command_reply(relay_sock& relay)
{
    if (const uint8_t code = relay_parse_reply(relay.message.bytes).code)
        return code;
    // Whatever follows the reply is waited for like the reply itself.
    relay.message.bytes.resize(relay_header_size +
                               relay_extras_size(relay.command, relay.bind_ext1));
    if (relay.message.complete())
        relay.state = relay_state::established;
    return 0;
}

// The connection is made, or the message under way is complete.
int advance(relay_sock& relay)
{
    if (std::exchange(relay.sending, false)) {
        const bool is_command = relay.state == relay_state::requesting;
        relay.message = {byte_vector(is_command ? relay_header_size : relay_short_reply_size)};
        return 0;
    }
    switch (relay.state) {
    case relay_state::connecting:
        return begin_greeting(relay);
    case relay_state::greeting: {
        const relay_method method{relay.message.bytes[1]};
        return method == relay_method::none ? begin_request(relay) : begin_login(relay, method);
    }
    case relay_state::authenticating:
        return relay.message.bytes[1] == 0 ? begin_request(relay) : EACCES;
    case relay_state::requesting:
        return take_command_reply(relay);
    default:
        DLOG("where i am!!! unknown state: %d", static_cast<int>(relay.state));
        return ENOTTY;
    }
}

// A server that fails before it has answered anything is taken to be down.
void blame_silent_server(const relay_sock& relay)
{
    if (relay.state <= relay_state::greeting)
        relay_server_next(relay);
}

void establish_udp(relay_sock& relay, const relay_reply& reply)
{
    const relay_extras extras = relay_parse_extras(
        byte_view{relay.message.bytes}.subspan(relay_header_size), relay.command, relay.bind_ext1);
    const uint16_t local_port = port_of(bound_address(relay.socket.get()).value_or(sockaddr_in{}));
    relay.udp_address = relay_udp_address(reply, relay.server);
    relay.bound = make_address(relay.server.sin_addr, extras.port.value_or(local_port));
    if (extras.port)
        DLOG("udp bind ext1 mode: port = %d", *extras.port);
    DLOG("udp bind succeed: %s/%d", endpoint_text(relay.udp_address).c_str(), port_of(relay.bound));
    if (extras.channel_id) {
        relay.channel_id = *extras.channel_id;
        DLOG("cmd=%d channel_id=%lx", static_cast<int>(relay.command),
             static_cast<unsigned long>(relay.channel_id));
    }

    if (relay.command != relay_command::udp_over_tcp) {
        relay_keepalive(relay); // opens the NAT for what the relay sends
        return;
    }
    for (int i = 0; i < first_udpconns; ++i)
        relay_add_udpconn(relay);
}

void relay_establish(relay_sock& relay)
{
    const relay_reply reply = relay_parse_reply(relay.message.bytes);
    if (relay.is_udp()) {
        establish_udp(relay, reply);
    } else {
        relay.bound = reply.bound;
        DLOG("tcp bind succeed: %s", endpoint_text(relay.bound).c_str());
    }
    if (relay.handshake_timer) {
        DLOG("destroy cmd timer");
        relay.handshake_timer.reset();
    }
    relay_update_watch(relay);
    if (relay.command != relay_command::connect) {
        relay_start_keepalive(relay);
        relay_notify(relay, relay_command_done);
    }
}

int run_blocking(relay_sock& relay)
{
    const int fd = relay.connection();
    int broken = connect_within(fd, relay.server, relay.timeout);
    while (broken == 0) {
        relay.message.done = relay.message.bytes.size();
        if (const int refused = advance(relay))
            return relay_fail(relay, refused);
        if (relay.established()) {
            relay_establish(relay);
            DLOG("bind socket %d", fd);
            return 0;
        }
        broken = relay.sending ? send_within(fd, relay.message.rest(), relay.timeout)
                               : receive_within(fd, relay.message.rest(), relay.timeout);
    }
    blame_silent_server(relay);
    return relay_fail(relay, broken);
}

void abandon(relay_sock& relay, int error)
{
    unregister_object(&relay);
    relay.handshake_timer.reset();
    relay.last_error = error;
    relay_error(relay, relay_command_done);
}

void relay_cmd_timeout(relay_sock& relay)
{
    relay_server_next(relay);
    abandon(relay, ETIMEDOUT);
}

void restart_handshake_timer(relay_sock& relay)
{
    if (relay.timeout <= 0s)
        return;
    relay.handshake_timer =
        _create_timer(relay.timeout, {relay, relay_cmd_timeout}, "relay_cmd_timeout");
    start_timer(*relay.handshake_timer, timer_once);
}

int transfer_some(relay_sock& relay, int events, int fd)
{
    if ((events & sock_error) != 0) {
        const int error = getsockerr(fd);
        return error > 0 ? error : EPIPE;
    }
    if (relay.state == relay_state::connecting)
        return 0;
    const int error = relay.sending ? relay.message.send_some(fd) : relay.message.receive_some(fd);
    if (error == EPIPE)
        DLOG("connection closed!");
    return error;
}

void relay_cmd_callback(relay_sock& relay, int events, int fd)
{
    DLOG("cmd=%d sock=%d events=%d state=%d rsock=%d assoc_sock=%d",
         static_cast<int>(relay.command), fd, events, static_cast<int>(relay.state),
         relay.socket.get(), relay.control.get());
    if (const int broken = transfer_some(relay, events, fd)) {
        blame_silent_server(relay);
        return abandon(relay, broken);
    }
    if (!relay.message.complete())
        return;

    DLOG("reset cmd timer, state=%d", static_cast<int>(relay.state));
    restart_handshake_timer(relay);
    if (const int refused = advance(relay))
        return abandon(relay, refused);
    if (!relay.established()) {
        register_sock(fd, relay.sending ? sock_writable : sock_readable,
                      {relay, relay_cmd_callback});
        return;
    }
    unregister_sock(fd, {relay, relay_cmd_callback});
    DLOG("relay establish");
    relay_establish(relay);
}

int start_non_blocking(relay_sock& relay)
{
    const int fd = relay.connection();
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0)
        return relay_fail(relay, errno);
    if (connect(fd, as_sockaddr(relay.server), sizeof relay.server) < 0 && errno != EINPROGRESS) {
        relay_fail(relay, errno);
        relay_server_next(relay);
        return -1;
    }
    register_sock(fd, sock_readable | sock_writable, {relay, relay_cmd_callback});
    DLOG("relay non-block operation start");
    restart_handshake_timer(relay);
    return relay_fail(relay, EINPROGRESS);
}

} // namespace

int relay_do_cmd(relay_sock& relay, relay_command command, const sockaddr_in& address)
{
    if (relay.established())
        return relay_fail(relay, ENOTTY);
    relay.command = command;
    relay.bound = address;
    relay.state = relay_state::connecting;
    relay.message = {};
    relay.sending = false;
    relay.xor_key = 0;
    if (const int error = prepare_sockets(relay))
        return relay_fail(relay, error);
    return relay.non_blocking ? start_non_blocking(relay) : run_blocking(relay);
}

} // namespace gw::vox
