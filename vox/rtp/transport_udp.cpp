// Plain UDP, and UDP behind a gateway that forwards ports.
#include "vox/rtp/transport_kinds.h"

#include "common/scramble.h"
#include "common/text.h"
#include "framework/interfaces.h"
#include "framework/log.h"
#include "framework/loop.h"
#include "framework/options.h"
#include "framework/sockets.h"
#include "vox/rtp/rtp_crypt.h"
#include "vox/rtp/rtp_packet.h"

#include <fcntl.h>

namespace gw::vox {
namespace {

constexpr int socket_priority = 6;

in_addr portfwd_gateway;

void set_socket_options(rtp_transport& transport)
{
    const std::optional<std::string> tos_text = app_getopt("rtp-tos");
    const int tos = leading_int(tos_text.value_or(""), 0);
    for (const int socket : {transport.rtp.socket.get(), transport.rtcp.socket.get()}) {
        // Setting the TOS also sets a priority, so it goes first.
        if (tos_text)
            setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        setsockopt(socket, SOL_SOCKET, SO_PRIORITY, &socket_priority, sizeof socket_priority);
    }
}

rtp_flow& flow_of(rtp_transport& transport, int event)
{
    return (event & (rtp_readable | rtp_writable)) != 0 ? transport.rtp : transport.rtcp;
}

constexpr bool is_read_event(int event)
{
    return (event & (rtp_readable | rtcp_readable)) != 0;
}

rtp_callback& callback_of(rtp_transport& transport, int event)
{
    rtp_flow& flow = flow_of(transport, event);
    return is_read_event(event) ? flow.on_readable : flow.on_writable;
}

template <int Event>
void dispatch(rtp_transport& transport, int, int)
{
    if (const rtp_callback function = callback_of(transport, Event))
        function(transport, Event);
    else
        DLOG("no callback!\n");
}

// Each event is a registration of its own, so a callback may release the transport.
template <int Event>
void update_watch(rtp_transport& transport, int events, rtp_callback function)
{
    if ((events & Event) != 0)
        callback_of(transport, Event) = function;
    const int socket = flow_of(transport, Event).socket.get();
    if (socket < 0)
        return;
    const sock_callback watch{transport, dispatch<Event>};
    if (callback_of(transport, Event))
        register_sock(socket, is_read_event(Event) ? sock_readable : sock_writable, watch);
    else
        unregister_sock(socket, watch);
}

int local_address(const rtp_flow& flow, const rtp_flow& other, sockaddr_in& address)
{
    const bool is_wildcard = host_of(flow.local) == INADDR_ANY;
    const sockaddr_in& reference = is_valid_addr(flow.remote) ? flow.remote : other.remote;
    if (!is_valid_addr(flow.local) || (is_wildcard && !is_valid_addr(reference))) {
        LOGFAIL();
        return -EAGAIN;
    }
    if (!is_wildcard) {
        const bool stays_here = is_this_host(flow.remote) || is_this_host(other.remote);
        address = stays_here ? make_address(INADDR_LOOPBACK, port_of(flow.local)) : flow.local;
        return 0;
    }

    DLOG("reference address: %s", sock_ntop_host(reference).c_str());
    const std::optional<ifi_info> interface = ifi_select(flow.socket.get(), reference);
    if (!interface) {
        LOGFAIL();
        return -EHOSTUNREACH;
    }
    address = make_address(interface->address.sin_addr, port_of(flow.local));
    return 0;
}

int send_datagram(const rtp_transport& transport, const rtp_flow& flow, byte_view packet)
{
    if (!transport.rc4_key)
        return rtp_flow_send(flow, packet);
    std::array<uint8_t, rtp_max_packet + rtp_crypt_overhead> copy;
    byte_writer out{copy};
    out.bytes(packet);
    scramble::rc4_datagram(*transport.rc4_key, out.written());
    return out.ok() ? rtp_flow_send(flow, out.written()) : -EMSGSIZE;
}

int receive_datagram(rtp_transport& transport, rtp_flow& flow, byte_span buffer, bool follow_sender)
{
    sockaddr_in sender;
    const int length = rtp_flow_receive(flow, buffer, sender);
    if (length < 0)
        return length;
    if (!rtp_flow_admit(transport, flow, sender, follow_sender))
        return 0;
    if (transport.rc4_key)
        scramble::rc4_datagram(*transport.rc4_key, buffer.first(length));
    return length;
}

void rtpudp_release(rtp_transport& transport)
{
    rtpudp_close(transport);
    delete &transport;
}

int rtpudp_open(rtp_transport& transport, uint32_t flags)
{
    CHECKPOINT();
    const int port = rtpudp_bind_configured(transport.rtp.socket, transport.rtcp.socket);
    if (port < 0)
        return port;
    set_socket_options(transport);
    transport.rtp.local = make_address(INADDR_ANY, static_cast<uint16_t>(port));
    transport.rtcp.local = make_address(INADDR_ANY, static_cast<uint16_t>(port + 1));
    transport.open_flags = flags;
    transport.rc4_key = app_getopt("rc4-key");
    if ((flags & rtp_open_symmetric) != 0)
        DLOG("symmetric rtp!");
    return 0;
}

int rtppfw_open(rtp_transport& transport, uint32_t flags)
{
    const int result = rtpudp_open(transport, flags);
    if (result == 0)
        transport.rtp.local.sin_addr = transport.rtcp.local.sin_addr = portfwd_gateway;
    return result;
}

int rtpudp_send_rtp(rtp_transport& transport, byte_view packet)
{
    // Once: a line for each packet would cost as much as the packet.
    if (transport.rc4_key && !std::exchange(transport.rc4_logged, true))
        DLOG("rc4 encrypt");
    return send_datagram(transport, transport.rtp, packet);
}

int rtpudp_recv_rtp(rtp_transport& transport, byte_span buffer)
{
    return receive_datagram(transport, transport.rtp, buffer,
                            (transport.open_flags & rtp_open_symmetric) != 0);
}

int rtpudp_send_rtcp(rtp_transport& transport, byte_view packet)
{
    return send_datagram(transport, transport.rtcp, packet);
}

int rtpudp_recv_rtcp(rtp_transport& transport, byte_span buffer)
{
    return receive_datagram(transport, transport.rtcp, buffer, true);
}

constexpr rtp_transport_ops rtpudp_ops{
    rtpudp_release,         rtpudp_open,
    rtpudp_close,           rtpudp_poll,
    rtpudp_send_rtp,        rtpudp_recv_rtp,
    rtpudp_send_rtcp,       rtpudp_recv_rtcp,
    rtpudp_get_local_addr,  rtpudp_set_remote_addr,
    rtpudp_get_rtp_socket,  rtpudp_get_rtcp_socket,
    rtpudp_get_remote_addr,
};

constexpr rtp_transport_ops rtppfw_ops = [] {
    rtp_transport_ops ops = rtpudp_ops;
    ops.open = rtppfw_open;
    return ops;
}();

} // namespace

rtp_transport_ptr rtpudp_create()
{
    return rtp_transport_ptr{new rtp_transport{.ops = &rtpudp_ops}};
}

void rtppfw_set_gateway(in_addr address)
{
    portfwd_gateway = address;
}

rtp_transport_ptr rtppfw_create()
{
    return rtp_transport_ptr{new rtp_transport{.ops = &rtppfw_ops}};
}

int rtpudp_close(rtp_transport& transport)
{
    rtpudp_drop_sockets(transport);
    for (rtp_flow* flow : {&transport.rtp, &transport.rtcp})
        flow->on_readable = flow->on_writable = {};
    return 0;
}

int rtpudp_poll(rtp_transport& transport, int events, rtp_callback function)
{
    update_watch<rtp_readable>(transport, events, function);
    update_watch<rtp_writable>(transport, events, function);
    update_watch<rtcp_readable>(transport, events, function);
    update_watch<rtcp_writable>(transport, events, function);

    const rtp_flow& rtp = transport.rtp;
    if (rtp.on_readable || rtp.on_writable)
        DLOG("call back set: %s %s", rtp.on_readable ? "SOCKIN" : "",
             rtp.on_writable ? "SOCKOUT" : "");
    else
        DLOG("call back clear!");
    return 0;
}

int rtpudp_get_local_addr(rtp_transport& transport, sockaddr_in* rtp, sockaddr_in* rtcp)
{
    int result = 0;
    if (rtp != nullptr)
        result = local_address(transport.rtp, transport.rtcp, *rtp);
    if (rtcp != nullptr && result == 0)
        result = local_address(transport.rtcp, transport.rtp, *rtcp);
    return result;
}

int rtpudp_set_remote_addr(rtp_transport& transport, const optional_address& rtp,
                           const optional_address& rtcp)
{
    if ((rtp && !is_valid_addr(*rtp)) || (rtcp && !is_valid_addr(*rtcp)))
        return -EINVAL;
    if (rtp) {
        transport.rtp.remote = *rtp;
        DLOG("remote rtp address: %s", sock_ntop_host(*rtp).c_str());
    }
    if (rtcp) {
        transport.rtcp.remote = *rtcp;
        DLOG("remote rtcp address: %s", sock_ntop_host(*rtcp).c_str());
    }
    return 0;
}

int rtpudp_get_rtp_socket(rtp_transport& transport)
{
    return transport.rtp.socket.get();
}

int rtpudp_get_rtcp_socket(rtp_transport& transport)
{
    return transport.rtcp.socket.get();
}

int rtpudp_get_remote_addr(rtp_transport& transport, sockaddr_in* rtp, sockaddr_in* rtcp)
{
    if (rtp != nullptr)
        *rtp = transport.rtp.remote;
    if (rtcp != nullptr)
        *rtcp = transport.rtcp.remote;
    return 0;
}

int rtpudp_borrow_sockets(rtp_transport& transport, int rtp, int rtcp)
{
    transport.rtp.socket.reset(fcntl(rtp, F_DUPFD_CLOEXEC, 0));
    transport.rtcp.socket.reset(fcntl(rtcp, F_DUPFD_CLOEXEC, 0));
    if (!transport.rtp.socket || !transport.rtcp.socket) {
        LOGSYSERR();
        const int error = errno;
        rtpudp_drop_sockets(transport);
        return -error;
    }
    set_socket_options(transport);
    return 0;
}

void rtpudp_drop_sockets(rtp_transport& transport)
{
    unregister_object(&transport);
    transport.rtp.socket.reset();
    transport.rtcp.socket.reset();
}

int rtp_flow_send(const rtp_flow& flow, byte_view packet)
{
    const ssize_t sent = sendto(flow.socket.get(), packet.data(), packet.size(), MSG_DONTWAIT,
                                as_sockaddr(flow.remote), sizeof flow.remote);
    if (sent >= 0)
        return static_cast<int>(sent);
    LOGSYSERR();
    return -errno;
}

int rtp_flow_receive(const rtp_flow& flow, byte_span buffer, sockaddr_in& sender)
{
    socklen_t size = sizeof sender;
    const ssize_t length = recvfrom(flow.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    as_sockaddr(sender), &size);
    if (length >= 0 || errno == EAGAIN)
        return static_cast<int>(length);
    LOGSYSERR();
    return -errno;
}

bool rtp_flow_admit(rtp_transport& transport, rtp_flow& flow, const sockaddr_in& sender,
                    bool follow)
{
    const bool admitted = &flow == &transport.rtp ? rtp_latch_admit_rtp(transport.latch, sender)
                                                  : rtp_latch_admit_rtcp(transport.latch, sender);
    if (admitted && follow && rtp_flow_may_answer(transport, flow, sender))
        flow.remote = sender;
    return admitted;
}

bool rtp_flow_may_answer(const rtp_transport& transport, const rtp_flow& flow,
                         const sockaddr_in& sender)
{
    return &flow != &transport.rtp || rtp_latch_may_answer(transport.latch, sender);
}

} // namespace gw::vox
