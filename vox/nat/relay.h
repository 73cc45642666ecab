// Sockets whose traffic goes through a SOCKS5 relay server, for networks that let nothing else out.
//
// An operation that fails returns -1 (or null) and leaves an errno code, or the server's reply
// code, as the relay's last error.
#pragma once

#include "common/bytes.h"
#include "common/callback.h"
#include "platform/unique_fd.h"

#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace gw::vox {

struct relay_sock;

// Closes everything at once. The record is freed by a later task, so a watcher may close its relay.
void relay_close(relay_sock* relay);

struct relay_closer {
    void operator()(relay_sock* relay) const { relay_close(relay); }
};

using relay_ptr = std::unique_ptr<relay_sock, relay_closer>;

enum class relay_state { connecting, greeting, authenticating, requesting, established };

enum class relay_option {
    timeout = 1,           // int: seconds for each step of the handshake, 0 for no limit
    non_blocking = 2,      // int: run the handshake from the loop
    server = 3,            // sockaddr_in
    user = 4,              // text; none for the "relay-username" option
    password = 5,          // text; none for the "relay-password" option
    port_range = 6,        // int: the first local port, and in the high 16 bits how many
    keepalive_on_data = 7, // int: follow data with a keepalive whenever the last was answered
};

using relay_option_value = std::variant<int, sockaddr_in, std::optional<std::string>>;

// Beside sock_readable, sock_writable and sock_error: the handshake has ended.
inline constexpr int relay_command_done = 0x200;

using relay_callback = callback<void(int events, int fd)>;

// Reads the servers from the "relay-server" option. -1 when none is usable.
int relay_socket_init();

// SOCK_DGRAM or SOCK_STREAM, toward the server that is in favour now.
relay_ptr relay_socket(int family, int type, int protocol);
int relay_setopt(relay_sock& relay, relay_option option, const relay_option_value& value);

// Each runs the handshake. A non-blocking one gives -1 with EINPROGRESS, and tells the watchers.
int relay_bind(relay_sock& relay, const sockaddr_in& address);
int relay_connect(relay_sock& relay, const sockaddr_in& address);

int relay_listen(relay_sock& relay);
// The connection passes to the new relay, and the listening one binds again from the loop.
relay_ptr relay_accept(relay_sock& relay, sockaddr_in* peer);

int relay_sendto(relay_sock& relay, byte_view data, int flags, const sockaddr_in& destination);
// -1 with EINTR for a keepalive, and with EDOM for what is malformed or not from the relay.
int relay_recvfrom(relay_sock& relay, byte_span buffer, int flags, sockaddr_in* source);
int relay_send(relay_sock& relay, byte_view data, int flags);
int relay_recv(relay_sock& relay, byte_span buffer, int flags);

// For an owner that reads the local socket by itself. True for a datagram of the relay's, which is
// then no business of the owner's: a keepalive is answered.
bool relay_intercept(relay_sock& relay, const sockaddr_in& sender, byte_view datagram);

// The address that peers see.
int relay_getsockname(relay_sock& relay, sockaddr_in& address);

// Every watcher hears of errors. No events cancels. -1 when eight are watching already.
int relay_async_select(relay_sock& relay, int events, relay_callback function);
int relay_async_cancel_select(relay_sock& relay, relay_callback function);

// One keepalive request on the UDP path. An established relay sends them by itself.
int relay_keepalive(relay_sock& relay);

int relay_get_last_error(const relay_sock& relay);
relay_state relay_get_state(const relay_sock& relay);
int relay_socket_no(const relay_sock& relay);
int relay_get_sock(const relay_sock& relay);
// The relay takes the descriptor over as its local socket.
void relay_set_sock(relay_sock& relay, unique_fd socket);
int relay_wait_socket(const relay_sock& relay, int events, std::chrono::milliseconds timeout);

} // namespace gw::vox
