// Finding out that a relay has gone. Keepalives go over UDP every few seconds until the server
// acknowledges one over TCP; from then on TCP alone is used, and seldom.
#include "vox/nat/relay_sock.h"

#include "framework/log.h"

namespace gw::vox {
namespace {

constexpr auto first_delay = 2000ms;
constexpr auto blocked_delay = 200ms;
constexpr auto udp_interval = 5s;
constexpr auto tcp_interval = 80s;
constexpr auto tcp_answer_limit = 10s;
constexpr int max_misses = 10;
constexpr int ack_tries = 10;

void arm(relay_sock& relay, std::chrono::milliseconds delay)
{
    if (!relay.keepalive_timer)
        return;
    set_timer_interval(*relay.keepalive_timer, delay);
    start_timer(*relay.keepalive_timer, timer_once);
}

void give_up(relay_sock& relay)
{
    DLOG("keep alive failed rsock: %p sock=%d", static_cast<void*>(&relay), relay.socket.get());
    relay_error(relay, 0);
}

int send_over_udp(relay_sock& relay, const relay_message& message)
{
    if (sendto(relay.socket.get(), message.data(), message.size(), MSG_DONTWAIT,
               as_sockaddr(relay.udp_address), sizeof relay.udp_address) < 0)
        return relay_fail(relay, errno);
    return 0;
}

// 0 or an errno code.
int send_over_tcp(const relay_sock& relay, const relay_message& message)
{
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    while (send(relay.connection(), message.data(), message.size(), flags) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// The owner may not be reading the socket just now.
void take_waiting_keepalive(relay_sock& relay)
{
    relay_message first;
    const ssize_t length =
        recv(relay.socket.get(), first.data(), first.size(), MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
    if (length == std::ssize(first) && relay_parse_keepalive(first))
        relay_recvfrom(relay, {}, MSG_DONTWAIT, nullptr);
}

void relay_udp_keepalive(relay_sock& relay)
{
    if (relay.is_udp())
        take_waiting_keepalive(relay);
    if (relay.misses > max_misses)
        return give_up(relay);
    ++relay.misses;
    if (relay.is_udp())
        relay_keepalive(relay);
    arm(relay, udp_interval);
}

void relay_tcp_keepalive(relay_sock& relay, int, int fd)
{
    if (relay.message.receive_some(fd) == 0) {
        if (relay.message.complete()) {
            relay.message.done = 0;
            relay_take_tcp_keepalive(relay, relay.message.bytes);
        }
        return;
    }

    DLOG("tcp connection closed! sock=%d", fd);
    unregister_sock(fd, {relay, relay_tcp_keepalive});
    if (relay.tcp_acknowledged)
        return relay_error(relay, 0);
    DLOG("fall back to udp keep alive!");
    relay.control.reset();
    arm(relay, udp_interval);
}

} // namespace

void relay_start_keepalive(relay_sock& relay)
{
    relay.misses = 0;
    relay.tcp_acknowledged = false;
    relay.keepalive_timer = create_timer(first_delay, {relay, relay_tcp_keepalive_timeout});
    start_timer(*relay.keepalive_timer, timer_once);
    if (relay.is_udp()) {
        relay.message = {byte_vector(relay_header_size)};
        register_sock(relay.control.get(), sock_readable, {relay, relay_tcp_keepalive});
    }
}

void relay_tcp_keepalive_timeout(relay_sock& relay)
{
    if (!relay.is_udp() && !relay.listening)
        return arm(relay, first_delay);
    if (relay.connection() < 0)
        return relay_udp_keepalive(relay);
    if (relay.misses > (relay.tcp_acknowledged ? 0 : max_misses))
        return give_up(relay);

    DLOG("send keepalive message to server sock=%d", relay.connection());
    if (send_over_tcp(relay, relay_keepalive_request) == EAGAIN)
        return arm(relay, blocked_delay);
    if (!relay.tcp_acknowledged)
        return relay_udp_keepalive(relay);
    ++relay.misses;
    arm(relay, tcp_answer_limit);
}

int relay_keepalive(relay_sock& relay)
{
    return send_over_udp(relay, relay_keepalive_request);
}

bool relay_take_udp_keepalive(relay_sock& relay, byte_view message)
{
    const std::optional<relay_keepalive_kind> kind = relay_parse_keepalive(message);
    if (kind == relay_keepalive_kind::request)
        send_over_udp(relay, relay_keepalive_ack);
    else if (kind == relay_keepalive_kind::ack)
        relay.misses = 0;
    return kind.has_value();
}

bool relay_take_tcp_keepalive(relay_sock& relay, byte_view message)
{
    const std::optional<relay_keepalive_kind> kind = relay_parse_keepalive(message);
    if (kind == relay_keepalive_kind::request) {
        DLOG("send keepalive ack");
        for (int tries = 0; tries < ack_tries; ++tries) {
            if (send_over_tcp(relay, relay_keepalive_ack) == 0)
                break;
        }
    } else if (kind == relay_keepalive_kind::ack) {
        DLOG("keepalive(tcp) ack from server sock=%d", relay.connection());
        relay.tcp_acknowledged = true;
        relay.misses = 0;
        DLOG("reset keep alive timer to %d seconds", static_cast<int>(tcp_interval / 1s));
        arm(relay, tcp_interval);
    }
    return kind.has_value();
}

} // namespace gw::vox
