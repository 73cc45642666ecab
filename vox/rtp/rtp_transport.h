// The pair of sockets under an RTP session, in one of four kinds that start-up chooses for all.
#pragma once

#include "common/bytes.h"
#include "common/callback.h"
#include "platform/unique_fd.h"
#include "vox/rtp/rtp_latch.h"

#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>

namespace gw::vox {

// The flags of an open.
inline constexpr uint32_t rtp_open_receive = 1;
inline constexpr uint32_t rtp_open_send = 2;
inline constexpr uint32_t rtp_open_raw = 8;          // whole packets: no stamping, checks or counts
inline constexpr uint32_t rtp_open_symmetric = 0x10; // send to the source that RTP comes from

// The events of a poll.
inline constexpr int rtp_readable = 1;
inline constexpr int rtp_writable = 2;
inline constexpr int rtcp_readable = 4;
inline constexpr int rtcp_writable = 8;

struct rtp_transport;

using rtp_callback = callback<void(rtp_transport& transport, int event)>;
using optional_address = std::optional<sockaddr_in>;

// Results are a count or 0, or else a negated errno. A receive with nothing to read gives -1.
// An address that is null or none is left out.
struct rtp_transport_ops {
    void (*release)(rtp_transport&);
    int (*open)(rtp_transport&, uint32_t flags);
    int (*close)(rtp_transport&);
    int (*poll)(rtp_transport&, int events, rtp_callback function);
    int (*send_rtp)(rtp_transport&, byte_view packet);
    int (*recv_rtp)(rtp_transport&, byte_span buffer);
    int (*send_rtcp)(rtp_transport&, byte_view packet);
    int (*recv_rtcp)(rtp_transport&, byte_span buffer);
    int (*get_local_addr)(rtp_transport&, sockaddr_in* rtp, sockaddr_in* rtcp);
    int (*set_remote_addr)(rtp_transport&, const optional_address& rtp,
                           const optional_address& rtcp);
    int (*get_rtp_socket)(rtp_transport&);
    int (*get_rtcp_socket)(rtp_transport&);
    int (*get_remote_addr)(rtp_transport&, sockaddr_in* rtp, sockaddr_in* rtcp);
};

// The RTP half or the RTCP half of a transport. An address has family 0 until it is known.
struct rtp_flow {
    unique_fd socket;
    sockaddr_in local{};
    sockaddr_in remote{};
    rtp_callback on_readable;
    rtp_callback on_writable;
};

struct rtp_transport {
    const rtp_transport_ops* ops = nullptr;
    uint32_t open_flags = 0;
    rtp_flow rtp;
    rtp_flow rtcp;
    std::optional<std::string> rc4_key;
    bool rc4_logged = false;
    rtp_latch latch;
};

struct rtp_transport_deleter {
    void operator()(rtp_transport* transport) const { transport->ops->release(*transport); }
};

using rtp_transport_ptr = std::unique_ptr<rtp_transport, rtp_transport_deleter>;

enum class rtp_transport_type : int { udp = 0, portfwd = 1, relay = 2, stun = 3 };

// Makes the transport of every new session. Plain UDP until rtp_transport_init says otherwise.
extern rtp_transport_ptr (*rtp_transport_factory)();

// The relay and STUN kinds prepare `channels` sessions now, because each takes seconds. Before the
// relay kind, call relay_socket_init (vox/nat/relay.h). Returns 0 or -1.
int rtp_transport_init(rtp_transport_type type, int channels);

} // namespace gw::vox
