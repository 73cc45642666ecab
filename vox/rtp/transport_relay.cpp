// RTP through the relay tunnel. A handshake takes too long for a call to wait, so a pool keeps
// pairs of relays ready, and makes each pair anew when it fails.
#include "vox/rtp/transport_kinds.h"

#include "framework/immortal.h"
#include "framework/log.h"
#include "framework/loop.h"
#include "framework/sockets.h"
#include "framework/timer.h"
#include "vox/nat/relay.h"

#include <cstdio>
#include <cstdlib>
#include <list>

namespace gw::vox {
namespace {

constexpr int lowest_port = 2000;
constexpr int max_errors = 50;
constexpr auto retry_delay = 4000ms;

struct rtprelay_session;
struct rtprelay_transport;

void rtprelay_session_retry(rtprelay_session& session);

// The RTP or the RTCP half of a pool entry.
struct tunnel {
    rtprelay_session& session;
    const char* name;
    relay_ptr relay;
    bool ready = false;
};

struct rtprelay_session {
    tunnel rtp{*this, "rtp"};
    tunnel rtcp{*this, "rtcp"};
    int errors = 0; // since both were last ready
    rtprelay_transport* user = nullptr;
    app_timer retry{retry_delay, {*this, rtprelay_session_retry}, "rtprelay_session_retry"};

    bool ready() const { return rtp.ready && rtcp.ready; }
};

struct rtprelay_transport : rtp_transport {
    rtprelay_session* session = nullptr;
    bool rtp_direct = false;
    bool rtcp_direct = false;
};

using session_pool = std::optional<std::list<rtprelay_session>>;

session_pool& rtprelay_session_manager()
{
    return immortal<session_pool>();
}

rtprelay_transport& as_relay(rtp_transport& transport)
{
    return static_cast<rtprelay_transport&>(transport);
}

// Reading is what answers the server's keepalives.
void idle_reader(tunnel& t, int, int)
{
    std::array<uint8_t, 1024> discarded;
    relay_recv(*t.relay, discarded, MSG_DONTWAIT);
}

void set_idle(tunnel& t, bool idle)
{
    if (t.ready)
        relay_async_select(*t.relay, idle ? sock_readable : 0, {t, idle_reader});
}

// A call reads no RTP until its far end first talks. The server's keepalives must not wait behind
// what piles up meanwhile, or the relay is taken for dead.
int rtprelay_poll(rtp_transport& transport, int events, rtp_callback function)
{
    rtpudp_poll(transport, events, function);
    if (rtprelay_session* const session = as_relay(transport).session) {
        set_idle(session->rtp, !transport.rtp.on_readable);
        set_idle(session->rtcp, !transport.rtcp.on_readable);
    }
    return 0;
}

// A peer on this host is answered from the local sockets, so it must be told their ports and not
// the ones the relay server holds outside.
void announce(const tunnel& t, rtp_flow& flow, bool here)
{
    if (!here) {
        relay_getsockname(*t.relay, flow.local);
    } else if (const optional_address bound = bound_address(flow.socket.get())) {
        flow.local = *bound;
    }
}

// Either address tells, as it tells the host that is announced: a call is opened knowing only its
// SIP server's address, in the RTCP slot, and its first SDP is made from that.
void announce(const rtprelay_session& session, rtprelay_transport& transport)
{
    const bool here = transport.rtp_direct || transport.rtcp_direct;
    announce(session.rtp, transport.rtp, here);
    announce(session.rtcp, transport.rtcp, here);
}

int attach(rtprelay_session& session, rtprelay_transport& transport)
{
    const int result = rtpudp_borrow_sockets(transport, relay_socket_no(*session.rtp.relay),
                                             relay_socket_no(*session.rtcp.relay));
    if (result < 0)
        return result;
    announce(session, transport);
    DLOG("tsp->base.local_rtpaddr: %s:%d", host_text(transport.rtp.local.sin_addr).c_str(),
         port_of(transport.rtp.local));
    DLOG("tsp->base.local_rtcpaddr: %s:%d", host_text(transport.rtcp.local.sin_addr).c_str(),
         port_of(transport.rtcp.local));
    return 0;
}

void on_ready(tunnel& t, int events, int)
{
    if ((events & sock_error) != 0)
        return;
    DLOG("rtprelay %s ready", t.name);
    relay_async_cancel_select(*t.relay, {t, on_ready});
    t.ready = true;
    set_idle(t, true);

    rtprelay_session& session = t.session;
    if (!session.ready())
        return;
    session.errors = 0;
    // A call that outlived its relays goes on from the new ports, which a symmetric peer follows.
    if (session.user != nullptr && attach(session, *session.user) == 0)
        rtprelay_poll(*session.user, 0, {});
}

void close_and_retry(rtprelay_session& session)
{
    if (session.user != nullptr)
        rtpudp_drop_sockets(*session.user);
    for (tunnel* t : {&session.rtp, &session.rtcp}) {
        t->relay.reset();
        t->ready = false;
    }
    start_timer(session.retry, timer_once);
}

void on_error(rtprelay_session& session, int, int)
{
    DLOG("rtprelay error!");
    close_and_retry(session);
    if (session.errors++ > max_errors) {
        std::printf("rtprelay: too many errors, exit!\n");
        std::exit(-1);
    }
}

bool start_tunnel(tunnel& t, int port)
{
    t.relay = relay_socket(AF_INET, SOCK_DGRAM, 0);
    if (!t.relay)
        return false;
    relay_setopt(*t.relay, relay_option::non_blocking, 1);
    if (relay_bind(*t.relay, make_address(INADDR_ANY, static_cast<uint16_t>(port))) < 0 &&
        relay_get_last_error(*t.relay) != EINPROGRESS)
        return false;
    relay_async_select(*t.relay, sock_error, {t.session, on_error});
    relay_async_select(*t.relay, sock_writable, {t, on_ready});
    return true;
}

int rtprelay_session_init(rtprelay_session& session)
{
    int port = std::rand() & 0xfffe;
    if (port < lowest_port)
        port += lowest_port;
    DLOG("rtp port: %d  rtcp port: %d", port, port + 1);
    if (start_tunnel(session.rtp, port) && start_tunnel(session.rtcp, port + 1))
        return 0;
    // A port in use, or no network yet: neither lasts.
    LOGFAIL();
    close_and_retry(session);
    return -1;
}

void rtprelay_session_retry(rtprelay_session& session)
{
    rtprelay_session_init(session);
}

rtprelay_session* rtprelay_session_manager_alloc(std::list<rtprelay_session>& pool)
{
    const auto found = std::find_if(pool.begin(), pool.end(), [](const rtprelay_session& session) {
        return session.ready() && session.user == nullptr;
    });
    rtprelay_session* const session = found != pool.end() ? &*found : nullptr;
    DLOG("return %p", static_cast<void*>(session));
    return session;
}

void rtprelay_session_manager_free(rtprelay_session& session)
{
    DLOG("free %p", static_cast<void*>(&session));
    session.user = nullptr;
    set_idle(session.rtp, true);
    set_idle(session.rtcp, true);
}

// Null while the relays are being made anew.
relay_sock* relay_of(rtp_transport& transport, const rtp_flow& flow)
{
    rtprelay_session* const session = as_relay(transport).session;
    if (session == nullptr || !flow.socket)
        return nullptr;
    return (&flow == &transport.rtp ? session->rtp : session->rtcp).relay.get();
}

int send_packet(rtp_transport& transport, const rtp_flow& flow, bool direct, byte_view packet)
{
    relay_sock* const relay = relay_of(transport, flow);
    if (relay == nullptr)
        return -1;
    return direct ? rtp_flow_send(flow, packet)
                  : relay_sendto(*relay, packet, MSG_DONTWAIT, flow.remote);
}

int receive_packet(rtp_transport& transport, rtp_flow& flow, bool direct, byte_span buffer,
                   bool follow_sender)
{
    relay_sock* const relay = relay_of(transport, flow);
    if (relay == nullptr)
        return -1;
    sockaddr_in sender;
    const int length = direct ? rtp_flow_receive(flow, buffer, sender)
                              : relay_recvfrom(*relay, buffer, MSG_DONTWAIT, &sender);
    if (length < 0)
        return length;
    if (direct && relay_intercept(*relay, sender, buffer.first(length)))
        return -1;
    return rtp_flow_admit(transport, flow, sender, follow_sender) ? length : 0;
}

int rtprelay_open(rtp_transport& transport, uint32_t flags)
{
    session_pool& pool = rtprelay_session_manager();
    if (!pool)
        return -EAGAIN;
    rtprelay_session* const session = rtprelay_session_manager_alloc(*pool);
    if (session == nullptr)
        return -EBUSY;
    if (const int result = attach(*session, as_relay(transport)); result < 0)
        return result;
    session->user = &as_relay(transport);
    session->user->session = session;
    transport.open_flags = flags;
    // An idle tunnel is kept alive over TCP only, so a NAT has long forgotten its UDP path. Without
    // this the far end could not be heard until we had talked.
    relay_keepalive(*session->rtp.relay);
    relay_keepalive(*session->rtcp.relay);
    return 0;
}

int rtprelay_close(rtp_transport& transport)
{
    if (rtprelay_session* const session = std::exchange(as_relay(transport).session, nullptr))
        rtprelay_session_manager_free(*session);
    return rtpudp_close(transport);
}

void rtprelay_release(rtp_transport& transport)
{
    rtprelay_close(transport);
    delete &as_relay(transport);
}

int rtprelay_send_rtp(rtp_transport& transport, byte_view packet)
{
    return send_packet(transport, transport.rtp, as_relay(transport).rtp_direct, packet);
}

int rtprelay_recv_rtp(rtp_transport& transport, byte_span buffer)
{
    return receive_packet(transport, transport.rtp, as_relay(transport).rtp_direct, buffer,
                          (transport.open_flags & rtp_open_symmetric) != 0);
}

int rtprelay_send_rtcp(rtp_transport& transport, byte_view packet)
{
    return send_packet(transport, transport.rtcp, as_relay(transport).rtcp_direct, packet);
}

int rtprelay_recv_rtcp(rtp_transport& transport, byte_span buffer)
{
    return receive_packet(transport, transport.rtcp, as_relay(transport).rtcp_direct, buffer, true);
}

int rtprelay_set_remote_addr(rtp_transport& transport, const optional_address& rtp,
                             const optional_address& rtcp)
{
    const int result = rtpudp_set_remote_addr(transport, rtp, rtcp);
    if (result < 0)
        return result;
    rtprelay_transport& relay = as_relay(transport);
    if (rtp)
        relay.rtp_direct = is_this_host(*rtp);
    if (rtcp)
        relay.rtcp_direct = is_this_host(*rtcp);
    // While the relays are made anew, the next attach announces.
    if (relay.session != nullptr && relay.session->ready())
        announce(*relay.session, relay);
    return 0;
}

constexpr auto rtprelay_get_remote_addr = rtpudp_get_remote_addr;

constexpr rtp_transport_ops rtprelay_ops{
    rtprelay_release,         rtprelay_open,
    rtprelay_close,           rtprelay_poll,
    rtprelay_send_rtp,        rtprelay_recv_rtp,
    rtprelay_send_rtcp,       rtprelay_recv_rtcp,
    rtpudp_get_local_addr,    rtprelay_set_remote_addr,
    rtpudp_get_rtp_socket,    rtpudp_get_rtcp_socket,
    rtprelay_get_remote_addr,
};

} // namespace

int rtprelay_session_manager_init(int count)
{
    std::list<rtprelay_session>& pool = rtprelay_session_manager().emplace();
    for (int i = 0; i < count; ++i)
        rtprelay_session_init(pool.emplace_front());
    return 0;
}

rtp_transport_ptr rtprelay_create()
{
    return rtp_transport_ptr{new rtprelay_transport{{.ops = &rtprelay_ops}}};
}

} // namespace gw::vox
