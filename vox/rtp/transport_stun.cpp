// RTP from behind a NAT. A pool keeps pairs of sockets whose public addresses a STUN server has
// told, and short-lived probes open the NAT toward each new peer.
#include "vox/rtp/transport_kinds.h"

#include "common/text.h"
#include "framework/immortal.h"
#include "framework/log.h"
#include "framework/loop.h"
#include "framework/options.h"
#include "framework/sockets.h"
#include "framework/timer.h"
#include "vox/nat/resolve.h"
#include "vox/nat/stunlib.h"

#include <cstdio>
#include <list>

namespace gw::vox {
namespace {

constexpr int resolve_tries = 10;
constexpr int binding_tries = 10;
constexpr auto binding_timeout = 300ms;
constexpr auto refresh_interval = 30000ms;

// A probe passes our own NAT, and dies before it can upset the peer's.
constexpr int probe_hop = 3;
constexpr auto probe_interval = 50ms;
constexpr int last_probe = 40;
constexpr int probes_before_media = 30;

struct mapped_socket;

void refresh_mapping(mapped_socket& socket);
void send_probe(mapped_socket& socket);

// The RTP or the RTCP half of a pool entry.
struct mapped_socket {
    mapped_socket(const char* name, const char* probe_timer_name)
        : name{name}, probe_timer{probe_interval, {*this, send_probe}, probe_timer_name}
    {}
    ~mapped_socket() { unregister_object(this); }

    const char* name;
    stun_handler handler;
    app_timer refresh_timer{refresh_interval, {*this, refresh_mapping}, "send_bindingreq"};
    app_timer probe_timer;
    sockaddr_in probe_target{};
    int probes = 0;
    bool probing = false;

    int fd() const { return handler.udp_socket.get(); }
};

struct rtpstun_session {
    mapped_socket rtp{"rtp", "send_trysend_rtp"};
    mapped_socket rtcp{"rtcp", "send_trysend_rtcp"};
};

// Entries pass between lists by splicing, so they never move.
using session_list = std::list<rtpstun_session>;

struct rtpstun_transport : rtp_transport {
    session_list session; // one entry while open
};

std::optional<session_list>& rtpstun_session_manager()
{
    return immortal<std::optional<session_list>>();
}

session_list& session_of(rtp_transport& transport)
{
    return static_cast<rtpstun_transport&>(transport).session;
}

// Null while the transport is closed.
mapped_socket* socket_of(rtp_transport& transport, const rtp_flow& flow)
{
    session_list& session = session_of(transport);
    if (session.empty())
        return nullptr;
    return &flow == &transport.rtp ? &session.front().rtp : &session.front().rtcp;
}

void refresh_mapping(mapped_socket& socket)
{
    send_bindingreq(socket.handler);
}

void stop_probing(mapped_socket& socket)
{
    stop_timer(socket.probe_timer);
    socket.probing = false;
    socket.probes = 0;
}

void send_probe(mapped_socket& socket)
{
    if (socket.probes++ <= last_probe)
        stun_trysend(socket.fd(), probe_hop, socket.probe_target, 1);
    else
        stop_probing(socket);
}

void start_probing(mapped_socket& socket, const sockaddr_in& target)
{
    socket.probe_target = target;
    socket.probes = 0;
    if (!std::exchange(socket.probing, true))
        start_timer(socket.probe_timer, timer_repeat);
}

void read_while_pooled(mapped_socket& socket, int, int fd)
{
    std::array<uint8_t, stun_max_message> buffer;
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    const ssize_t length =
        recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, as_sockaddr(sender), &size);
    // Between calls only the STUN server has anything to say here. Anybody else is dropped without
    // a line, since a stranger could otherwise write one for every datagram.
    if (length < 0 || !same_endpoint(sender, socket.handler.server))
        return;
    DLOG("fd:%d recvfrom remote_%saddr:%s", fd, socket.name, endpoint_text(sender).c_str());
    if (stun_take_response(socket.handler, sender, byte_view{buffer}.first(length), false))
        DLOG("local_%saddr:%s", socket.name, endpoint_text(socket.handler.mapped).c_str());
}

void rest_in_pool(rtpstun_session& session)
{
    for (mapped_socket* socket : {&session.rtp, &session.rtcp}) {
        stop_probing(*socket);
        register_sock(socket->fd(), sock_readable, {*socket, read_while_pooled});
    }
}

optional_address resolve_stun_addr()
{
    const std::string text = app_getopt("stun-server").value_or("");
    if (text.empty()) {
        DLOG("no stun server specified!");
        return std::nullopt;
    }
    const server_name name = split_server_name(text, stun_default_port);
    DLOG("stun server: %s:%d", name.host.c_str(), name.port);
    const optional_address server = resolve_server(name, resolve_tries);
    if (server)
        DLOG("stun.addr:%s", sock_ntop_host(*server).c_str());
    else
        DLOG("cannot resolve address: %s", name.host.c_str());
    return server;
}

// Failing is not final: an answer that comes later is taken from the loop.
void get_nat_addr(stun_handler& handler, const sockaddr_in& server)
{
    set_stun_servaddr(handler, server);
    for (int tries = 0; tries < binding_tries; ++tries) {
        send_bindingreq(handler);
        const monotonic_time end = platform::now() + binding_timeout;
        for (auto left = binding_timeout; left > 0ms;
             left = std::chrono::ceil<std::chrono::milliseconds>(end - platform::now())) {
            const int ready = wait_socket(handler.udp_socket.get(), POLLIN, left);
            if (ready < 0) {
                DLOG("Error occured in select: %m");
                return;
            }
            if (ready > 0 && recv_bindingresp(handler) > 0)
                return;
        }
    }
}

int rtpstun_session_init(rtpstun_session& session, const sockaddr_in& server)
{
    if (rtpudp_bind_random(session.rtp.handler.udp_socket, session.rtcp.handler.udp_socket) < 0)
        return -1;
    for (mapped_socket* socket : {&session.rtp, &session.rtcp}) {
        get_nat_addr(socket->handler, server);
        start_timer(socket->refresh_timer, timer_repeat);
    }
    std::fprintf(stderr, "%s:%d  create rtpsock:%d rtcpsock:%d \n", __func__, __LINE__,
                 session.rtp.fd(), session.rtcp.fd());
    rest_in_pool(session);
    return 0;
}

void log_local_addresses(const rtp_transport& transport)
{
    DLOG("local rtpaddr:%s\n", endpoint_text(transport.rtp.local).c_str());
    DLOG("local rtpcaddr:%s\n", endpoint_text(transport.rtcp.local).c_str());
}

void aim(rtp_transport& transport, mapped_socket& socket, const sockaddr_in& peer)
{
    DLOG("remote %saddr:%s\n", socket.name, endpoint_text(peer).c_str());
    if (host_of(peer) != INADDR_ANY && !is_this_host(peer)) {
        start_probing(socket, peer);
        return;
    }
    // No NAT lies in between, so the peer is to be told the real ports.
    for (rtp_flow* flow : {&transport.rtp, &transport.rtcp}) {
        if (const optional_address bound = bound_address(flow->socket.get()))
            flow->local = *bound;
        else
            DLOG("getsockname faile!\n");
    }
}

int send_packet(rtp_transport& transport, const rtp_flow& flow, byte_view packet)
{
    const mapped_socket* const socket = socket_of(transport, flow);
    if (socket != nullptr && socket->probing && socket->probes < probes_before_media)
        return 0;
    return rtp_flow_send(flow, packet);
}

int receive_packet(rtp_transport& transport, rtp_flow& flow, byte_span buffer)
{
    mapped_socket* const socket = socket_of(transport, flow);
    if (socket == nullptr)
        return 0;
    sockaddr_in sender;
    const int length = rtp_flow_receive(flow, buffer, sender);
    if (length < 0)
        return length;
    // The server answers the refreshes during a call too, and nobody's media comes in STUN. Its
    // address is no proof, since anyone can forge it: whatever else comes from it is a stranger's.
    if (same_endpoint(sender, socket->handler.server) &&
        stun_has_header(byte_view{buffer}.first(static_cast<size_t>(length)))) {
        rtp_latch_pass(transport.latch);
        return 0;
    }
    // The hole is punched toward whoever answers, whatever the symmetric flag.
    if (!rtp_flow_admit(transport, flow, sender, true))
        return 0;
    if (socket->probing && rtp_flow_may_answer(transport, flow, sender)) {
        DLOG("stop %s try send timer\n", socket->name);
        stop_probing(*socket);
    }
    return length;
}

int rtpstun_set_remote_addr(rtp_transport& transport, const optional_address& rtp,
                            const optional_address& rtcp)
{
    if (const int result = rtpudp_set_remote_addr(transport, rtp, rtcp); result < 0)
        return result;
    DLOG("remote rtpaddr:%p  remote rtcpaddr:%p\n", static_cast<const void*>(rtp ? &*rtp : nullptr),
         static_cast<const void*>(rtcp ? &*rtcp : nullptr));
    for (rtpstun_session& session : session_of(transport)) {
        if (rtp)
            aim(transport, session.rtp, *rtp);
        if (rtcp)
            aim(transport, session.rtcp, *rtcp);
        log_local_addresses(transport);
    }
    return 0;
}

optional_address if_known(const sockaddr_in& address)
{
    return is_valid_addr(address) ? optional_address{address} : std::nullopt;
}

int rtpstun_open(rtp_transport& transport, uint32_t)
{
    std::optional<session_list>& pool = rtpstun_session_manager();
    if (!pool)
        return -EAGAIN;
    if (pool->empty())
        return -EBUSY;
    rtpstun_session& session = pool->front();
    if (const int result = rtpudp_borrow_sockets(transport, session.rtp.fd(), session.rtcp.fd()))
        return result;
    session_of(transport).splice(session_of(transport).begin(), *pool, pool->begin());
    unregister_object(&session.rtp);
    unregister_object(&session.rtcp);

    log_local_addresses(transport);
    transport.rtp.local = session.rtp.handler.mapped;
    transport.rtcp.local = session.rtcp.handler.mapped;
    log_local_addresses(transport);
    const optional_address rtp = if_known(transport.rtp.remote);
    const optional_address rtcp = if_known(transport.rtcp.remote);
    return rtp || rtcp ? rtpstun_set_remote_addr(transport, rtp, rtcp) : 0;
}

int rtpstun_close(rtp_transport& transport)
{
    session_list& session = session_of(transport);
    if (std::optional<session_list>& pool = rtpstun_session_manager(); pool && !session.empty()) {
        rest_in_pool(session.front());
        pool->splice(pool->begin(), session);
    }
    return rtpudp_close(transport);
}

void rtpstun_release(rtp_transport& transport)
{
    rtpstun_close(transport);
    delete &static_cast<rtpstun_transport&>(transport);
}

int rtpstun_send_rtp(rtp_transport& transport, byte_view packet)
{
    return send_packet(transport, transport.rtp, packet);
}

int rtpstun_recv_rtp(rtp_transport& transport, byte_span buffer)
{
    return receive_packet(transport, transport.rtp, buffer);
}

int rtpstun_send_rtcp(rtp_transport& transport, byte_view packet)
{
    return send_packet(transport, transport.rtcp, packet);
}

int rtpstun_recv_rtcp(rtp_transport& transport, byte_span buffer)
{
    return receive_packet(transport, transport.rtcp, buffer);
}

constexpr auto rtpstun_get_remote_addr = rtpudp_get_remote_addr;

constexpr rtp_transport_ops rtpstun_ops{
    rtpstun_release,         rtpstun_open,
    rtpstun_close,           rtpudp_poll,
    rtpstun_send_rtp,        rtpstun_recv_rtp,
    rtpstun_send_rtcp,       rtpstun_recv_rtcp,
    rtpudp_get_local_addr,   rtpstun_set_remote_addr,
    rtpudp_get_rtp_socket,   rtpudp_get_rtcp_socket,
    rtpstun_get_remote_addr,
};

} // namespace

int rtpstun_session_manager_init(int count)
{
    const optional_address server = resolve_stun_addr();
    if (!server)
        return -1;
    session_list& pool = rtpstun_session_manager().emplace();
    for (int i = 0; i < count; ++i) {
        if (rtpstun_session_init(pool.emplace_front(), *server) < 0)
            return -1;
    }
    return 0;
}

rtp_transport_ptr rtpstun_create()
{
    return rtp_transport_ptr{new rtpstun_transport{{.ops = &rtpstun_ops}}};
}

} // namespace gw::vox
