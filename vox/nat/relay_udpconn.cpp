// Datagrams over TCP. There are several connections, so that one that waits for a retransmission
// does not hold up the speech behind it.
#include "vox/nat/relay_sock.h"

#include "framework/log.h"
#include "framework/sockets.h"

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

namespace gw::vox {
namespace {

constexpr size_t max_udpconns = 10;
constexpr int max_drops = 20;
constexpr int drops_after_adding = -1000000;
constexpr int max_queued_bytes = 65535;
// A server that refuses at once must not keep the loop spinning.
constexpr auto reconnect_pause = 1s;

void on_connection(udpconn& conn, int events, int fd);

void watch(udpconn& conn)
{
    const int events = sock_readable | (conn.outgoing.complete() ? 0 : sock_writable);
    register_sock(conn.connection.get(), events, {conn, on_connection});
}

void expect_frame(udpconn& conn)
{
    conn.incoming.bytes.resize(relay_frame_length_size);
    conn.incoming.done = 0;
}

void open_connection(udpconn& conn)
{
    conn.connected_at = platform::now();
    conn.connection.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = conn.connection.get();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const sockaddr_in& server = conn.relay.udp_address;
    if (connect(fd, as_sockaddr(server), sizeof server) < 0 && errno != EINPROGRESS) {
        LOGSYSERR();
        conn.connection.reset();
        start_timer(conn.reconnect_timer, timer_once);
        return;
    }
    conn.outgoing = {relay_stream_opening(conn.relay.channel_id)};
    expect_frame(conn);
    watch(conn);
}

void restart(udpconn& conn)
{
    DLOG("error! re-init udpconn");
    unregister_object(&conn);
    conn.connection.reset();
    if (platform::now() - conn.connected_at < reconnect_pause)
        start_timer(conn.reconnect_timer, timer_once);
    else
        open_connection(conn);
}

bool write_pending(udpconn& conn)
{
    DLOG("send udp data over tcp %d", static_cast<int>(conn.outgoing.rest().size()));
    if (conn.outgoing.send_some(conn.connection.get()) != 0)
        return false;
    watch(conn);
    return true;
}

// With its length wiped, a frame is just what the relay would have sent over UDP.
void deliver(udpconn& conn)
{
    byte_vector& frame = conn.incoming.bytes;
    std::fill_n(frame.begin(), relay_frame_length_size, 0);
    if (sendto(conn.delivery_socket.get(), frame.data(), frame.size(), MSG_DONTWAIT,
               as_sockaddr(conn.local_address), sizeof conn.local_address) < 0)
        LOGSYSERR();
    expect_frame(conn);
}

bool read_frame(udpconn& conn)
{
    stream_transfer& frame = conn.incoming;
    if (frame.receive_some(conn.connection.get()) != 0)
        return false;
    if (!frame.complete())
        return true;
    if (frame.done > relay_frame_length_size) {
        deliver(conn);
        return true;
    }
    const uint16_t length = byte_reader{frame.bytes}.be16();
    if (length <= relay_frame_length_size || length > relay_header_size + relay_max_payload) {
        DLOG("invalid packet len: %d\n", length);
        return false;
    }
    frame.bytes.resize(length);
    return true;
}

void on_connection(udpconn& conn, int events, int)
{
    if ((events & sock_error) != 0 || ((events & sock_writable) != 0 && !write_pending(conn)) ||
        ((events & sock_readable) != 0 && !read_frame(conn)))
        restart(conn);
}

// The first with nothing queued, else the last that is not swamped.
udpconn* choose_connection(relay_sock& relay)
{
    udpconn* choice = nullptr;
    for (udpconn& conn : relay.udpconns) {
        int queued = 0;
        if (!conn.connection || !conn.outgoing.complete() ||
            ioctl(conn.connection.get(), SIOCOUTQ, &queued) < 0)
            continue;
        if (queued == 0)
            return &conn;
        if (queued <= max_queued_bytes)
            choice = &conn;
    }
    return choice;
}

int drop_packet(relay_sock& relay)
{
    DLOG("packet drop");
    if (++relay.drops > max_drops) {
        DLOG("need to new udpconn!?");
        if (relay.udpconns.size() < max_udpconns) {
            relay_add_udpconn(relay);
            relay.drops = drops_after_adding;
        }
    }
    return relay_fail(relay, EAGAIN);
}

} // namespace

udpconn::udpconn(relay_sock& relay)
    : relay{relay}, reconnect_timer{reconnect_pause, {*this, open_connection}}
{}

void relay_add_udpconn(relay_sock& relay)
{
    unique_fd delivery = udp_bind(make_address(INADDR_LOOPBACK, 0));
    const std::optional<sockaddr_in> from = bound_address(delivery.get());
    const std::optional<sockaddr_in> to = bound_address(relay.socket.get());
    if (!from || !to) {
        LOGFAIL();
        return;
    }
    udpconn& conn = relay.udpconns.emplace_back(relay);
    conn.delivery_socket = std::move(delivery);
    conn.delivery_address = *from;
    conn.local_address =
        host_of(*to) == INADDR_ANY ? make_address(INADDR_LOOPBACK, port_of(*to)) : *to;
    open_connection(conn);
}

int relay_send_over_tcp(relay_sock& relay, byte_view data, const sockaddr_in& destination)
{
    udpconn* const conn = choose_connection(relay);
    std::optional<byte_vector> frame = relay_stream_frame(destination, data);
    if (conn == nullptr || !frame)
        return drop_packet(relay);
    conn->outgoing = {std::move(*frame)};
    if (conn->outgoing.send_some(conn->connection.get()) != 0) {
        restart(*conn);
        return drop_packet(relay);
    }
    if (!conn->outgoing.complete())
        watch(*conn);
    relay.drops = 0;
    return static_cast<int>(data.size());
}

} // namespace gw::vox
