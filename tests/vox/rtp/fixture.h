// RTP sessions and their packets, for tests.
#pragma once

#include "framework/sockets.h"
#include "tests/vox/nat/fixture.h"
#include "vox/rtp/rtp_session.h"

namespace gw::test {

inline constexpr uint32_t both_ways = vox::rtp_open_receive | vox::rtp_open_send;

// Null when it does not open. Its packets have the SSRC 01020304 and begin at sequence number 1234.
inline vox::rtp_session_ptr open_session(const sockaddr_in& remote, uint32_t flags = both_ways)
{
    vox::rtp_session_ptr session = vox::rtp_session_create(1);
    session->ssrc = 0x01020304;
    session->sequence = 0x1234;
    vox::rtp_session_set_remote_addr(*session, remote, remote);
    return vox::rtp_session_open(*session, flags) == 0 ? std::move(session) : nullptr;
}

inline sockaddr_in socket_address(int socket)
{
    return loopback(port_of(bound_address(socket).value()));
}

inline sockaddr_in rtp_address(vox::rtp_session& session)
{
    return socket_address(vox::rtp_session_get_rtp_socket(session));
}

// "10.0.0.1:5000 10.0.0.1:5001", or the failure.
inline std::string announced(vox::rtp_session& session)
{
    sockaddr_in rtp;
    sockaddr_in rtcp;
    const int result = vox::rtp_session_get_local_addr(session, &rtp, &rtcp);
    return result < 0 ? format("%d", result) : endpoint_text(rtp) + " " + endpoint_text(rtcp);
}

inline sockaddr_in announced_rtp(vox::rtp_session& session)
{
    sockaddr_in rtp{};
    vox::rtp_session_get_local_addr(session, &rtp, nullptr);
    return rtp;
}

// What rtp_recv makes of the next datagram: the packet, or its result in digits.
inline std::string next_packet(vox::rtp_session& session)
{
    pollfd watch{vox::rtp_session_get_rtp_socket(session), POLLIN};
    ::poll(&watch, 1, static_cast<int>(patience.count()));
    std::array<uint8_t, vox::rtp_max_packet> buffer;
    const int length = vox::rtp_recv(session, buffer);
    return length > 0 ? std::string{text_of(byte_view{buffer}.first(length))}
                      : format("%d", length);
}

// One session over plain UDP, and its peer.
struct udp_session_fixture : testing::Test {
    std::string deliver(const std::string& datagram)
    {
        peer.send(rtp_address(*session), datagram);
        return next_packet(*session);
    }

    manual_clock clock;
    udp_peer peer;
    vox::rtp_session_ptr session = open_session(peer.address());
};

} // namespace gw::test
