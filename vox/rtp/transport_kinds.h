// The four kinds of RTP transport, and the steps of plain UDP that the other three build on.
#pragma once

#include "common/inet.h"
#include "vox/rtp/rtp_transport.h"

namespace gw::vox {

rtp_transport_ptr rtpudp_create();

// Plain UDP that announces the outside address of a gateway which forwards its ports.
void rtppfw_set_gateway(in_addr address);
rtp_transport_ptr rtppfw_create();

int rtprelay_session_manager_init(int count);
rtp_transport_ptr rtprelay_create();

int rtpstun_session_manager_init(int count);
rtp_transport_ptr rtpstun_create();

int rtpudp_close(rtp_transport& transport);
int rtpudp_poll(rtp_transport& transport, int events, rtp_callback function);
int rtpudp_get_local_addr(rtp_transport& transport, sockaddr_in* rtp, sockaddr_in* rtcp);
int rtpudp_set_remote_addr(rtp_transport& transport, const optional_address& rtp,
                           const optional_address& rtcp);
int rtpudp_get_rtp_socket(rtp_transport& transport);
int rtpudp_get_rtcp_socket(rtp_transport& transport);
int rtpudp_get_remote_addr(rtp_transport& transport, sockaddr_in* rtp, sockaddr_in* rtcp);

// Binds a random even port from 5000 up, and the next. Returns the port, or a negated errno.
int rtpudp_bind_random(unique_fd& rtp, unique_fd& rtcp);
// The same with the first free pair of the "rtp-port" option, when that names any.
int rtpudp_bind_configured(unique_fd& rtp, unique_fd& rtcp);

// Gives the transport descriptors of its own for sockets that a pool keeps. 0 or a negated errno.
int rtpudp_borrow_sockets(rtp_transport& transport, int rtp, int rtcp);
// Closes the descriptors, but keeps the callbacks for those that come next.
void rtpudp_drop_sockets(rtp_transport& transport);

// One datagram, without waiting, and with the results of the transport's operations.
int rtp_flow_send(const rtp_flow& flow, byte_view packet);
int rtp_flow_receive(const rtp_flow& flow, byte_span buffer, sockaddr_in& sender);
// Whether the datagram that `flow` has read from `sender` is the peer's and to be read on. Then
// `follow` makes the sender the flow's remote address.
bool rtp_flow_admit(rtp_transport& transport, rtp_flow& flow, const sockaddr_in& sender,
                    bool follow);
// Whether the datagram just admitted may be answered: not while it may be the last call's.
bool rtp_flow_may_answer(const rtp_transport& transport, const rtp_flow& flow,
                         const sockaddr_in& sender);

// 127.0.0.1 is reached directly, whatever lies between this host and the others.
inline bool is_this_host(const sockaddr_in& address)
{
    return host_of(address) == INADDR_LOOPBACK;
}

} // namespace gw::vox
