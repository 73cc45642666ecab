// The record behind a relay socket, and the steps that the relay client's files share.
#pragma once

#include "common/inet.h"
#include "common/relay_wire.h"
#include "framework/loop.h"
#include "framework/timer.h"
#include "vox/nat/relay.h"

#include <list>

namespace gw::vox {

inline constexpr size_t relay_max_payload = 8192;

// A message on its way through a stream socket, in either direction.
struct stream_transfer {
    byte_vector bytes;
    size_t done = 0;

    byte_span rest() { return byte_span{bytes}.subspan(done); }
    bool complete() const { return done == bytes.size(); }

    // Each moves what the socket allows now. 0 or an errno code, EPIPE when the peer has closed.
    int send_some(int fd);
    int receive_some(int fd);
};

// One of the TCP connections that carry a relay's datagrams where UDP is blocked.
struct udpconn {
    explicit udpconn(relay_sock& relay);
    ~udpconn() { unregister_object(this); }

    relay_sock& relay;
    unique_fd connection;
    monotonic_time connected_at;
    app_timer reconnect_timer;
    // Frames reach the relay's local socket as datagrams from here.
    unique_fd delivery_socket;
    sockaddr_in delivery_address{};
    sockaddr_in local_address{};
    stream_transfer outgoing;
    stream_transfer incoming;
};

struct relay_watcher {
    int events = 0;
    relay_callback function;
};

struct relay_sock {
    int type = SOCK_DGRAM;
    int protocol = 0;
    unique_fd socket;  // the local UDP socket, or a TCP relay's connection
    unique_fd control; // a UDP relay's connection
    int last_error = 0;
    std::array<relay_watcher, 8> watchers;

    // Options.
    std::chrono::seconds timeout = 20s;
    bool non_blocking = false;
    bool keepalive_on_data = false;
    bool bind_ext1 = false; // the server chooses the public port
    uint16_t first_port = 0;
    uint16_t port_count = 0;
    sockaddr_in server{};
    std::optional<std::string> user;
    std::optional<std::string> password;

    // The handshake.
    relay_command command{};
    relay_state state = relay_state::connecting;
    stream_transfer message;
    bool sending = false;
    timer_ptr handshake_timer;

    // What it settled.
    sockaddr_in bound{}; // until then, the address to ask for
    sockaddr_in udp_address{};
    uint32_t channel_id = 0;
    uint8_t xor_key = 0;
    bool listening = false;

    timer_ptr keepalive_timer;
    int misses = 0;
    bool tcp_acknowledged = false;

    std::list<udpconn> udpconns;
    int drops = 0;

    bool is_udp() const { return type == SOCK_DGRAM; }
    bool established() const { return state == relay_state::established; }
    int connection() const { return (is_udp() ? control : socket).get(); }
};

// Keeps the error, and returns -1.
int relay_fail(relay_sock& relay, int error);

// Tells every watcher of a failure. Any of them may close the relay.
void relay_error(relay_sock& relay, int events);
void relay_notify(relay_sock& relay, int events);
// Watches the local socket of an established relay for what the watchers ask.
void relay_update_watch(relay_sock& relay);

// Family 0 when there is no server.
sockaddr_in relay_server_in_favour();
// The first of the relays that fail with a server turns the others to the next.
void relay_server_next(const relay_sock& relay);

int relay_do_cmd(relay_sock& relay, relay_command command, const sockaddr_in& address);

void relay_start_keepalive(relay_sock& relay);
void relay_tcp_keepalive_timeout(relay_sock& relay);
// Each answers a request or notes an acknowledgement. False for a message that is no keepalive.
bool relay_take_udp_keepalive(relay_sock& relay, byte_view message);
bool relay_take_tcp_keepalive(relay_sock& relay, byte_view message);

void relay_add_udpconn(relay_sock& relay);
int relay_send_over_tcp(relay_sock& relay, byte_view data, const sockaddr_in& destination);

} // namespace gw::vox
