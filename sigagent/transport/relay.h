// The agent's client of the relay tunnel, which carries SIP through a SOCKS5 server.
//
// The handshake blocks. An operation that fails gives -1 and leaves an errno code, or the server's
// own code, as the last error.
#pragma once

#include "common/inet.h"
#include "common/relay_wire.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

#include <memory>
#include <variant>

namespace gw::sigagent {

enum class relay_state { none = 0, established = 4 };

enum class relay_option {
    timeout = 1, // seconds
    unused = 2,
    server = 3,
    user = 4,
    password = 5,
    encrypt = 6,
    udp_ext1 = 7,
    bind_ext1 = 8,
};

using relay_option_value = std::variant<int, sockaddr_in, std::optional<std::string>>;

struct rsock {
    int type = 0;      // SOCK_STREAM or SOCK_DGRAM
    unique_fd socket;  // carries the data
    unique_fd control; // of a UDP relay: the connection of the handshake
    uint32_t channel_id = 0;
    std::chrono::seconds timeout = 20s; // for each step of the handshake; none unless positive
    relay_command command{};
    bool listening = false;
    sockaddr_in server{};
    std::optional<std::string> user;
    std::optional<std::string> password;
    int last_error = 0;
    relay_state state = relay_state::none;
    int keepalive_misses = 0;
    sockaddr_in bound{};       // our address on the far side of the relay
    sockaddr_in udp_address{}; // where the relay takes our datagrams
    bool encrypt = false;      // offer the QRN login, which turns the payload XOR on
    bool udp_ext1 = false;     // ask for a channel id
    bool bind_ext1 = false;    // let the server choose our public port
    uint32_t key_word = 0;
};

// Null for a family other than IPv4, and when there is no socket.
std::unique_ptr<rsock> relay_socket(int family, int type, int protocol);
int relay_setopt(rsock& relay, relay_option option, const relay_option_value& value);

// Both run the whole handshake. The address to bind is 0.0.0.0 or the server's own.
int relay_bind(rsock& relay, sockaddr_in address);
int relay_connect(rsock& relay, const sockaddr_in& address);
int relay_listen(rsock& relay);

// Datagrams. Neither blocks, and each gives the length of the payload. A keepalive is consumed,
// with the last error EAGAIN.
ssize_t relay_sendto(rsock& relay, byte_view data, const sockaddr_in& to);
ssize_t relay_recvfrom(rsock& relay, byte_span buffer, sockaddr_in* source);

// The stream of a TCP relay. relay_recv reads a UDP relay too.
ssize_t relay_send(rsock& relay, byte_view data, int flags = 0);
ssize_t relay_recv(rsock& relay, byte_span buffer, int flags = 0);

// Our public address at the relay; none until it is established.
std::optional<sockaddr_in> relay_getsockname(rsock& relay);

// Sends keepalives and answers the server's. -1 once six passes in a row were not acknowledged.
int relay_keepalive(rsock& relay);

// The first leaves the record, with its descriptors closed.
void _relay_close(rsock& relay);
void relay_close(std::unique_ptr<rsock> relay);

inline int relay_get_last_error(const rsock& relay)
{
    return relay.last_error;
}

inline relay_state relay_get_state(const rsock& relay)
{
    return relay.state;
}

// Both give the socket that carries the data.
inline int relay_get_sock(const rsock& relay)
{
    return relay.socket.get();
}

inline int relay_socket_no(const rsock& relay)
{
    return relay_get_sock(relay);
}

inline void relay_set_sock(rsock& relay, unique_fd socket)
{
    relay.socket = std::move(socket);
}

} // namespace gw::sigagent
