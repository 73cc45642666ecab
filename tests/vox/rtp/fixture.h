// RTP sessions and their packets, for tests.
#pragma once

#include "framework/sockets.h"
#include "tests/framework/captured_log.h"
#include "tests/vox/nat/fixture.h"
#include "vox/rtp/rtp_session.h"

#include <gmock/gmock.h>

#include <functional>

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

// 14 bytes of RTP.
inline std::string rtp_packet_of(unsigned sequence, unsigned timestamp = 0,
                                 unsigned ssrc = 0xaabbccdd)
{
    return wire(format("8008 %04x %08x %08x d5d5", sequence, timestamp, ssrc));
}

// How a test reaches a call's session over one transport.
struct rtp_road {
    // What rtp_recv makes of a datagram that `from` sends to the session's RTP port.
    std::function<std::string(udp_peer& from, const std::string& datagram)> deliver;
    // The next datagram that the session sends to `at`, waiting for it.
    std::function<std::optional<std::string>(udp_peer& at)> receive;
};

// For a transport whose session reads its own socket, and nothing lies between.
inline rtp_road direct_road(vox::rtp_session& session)
{
    return {
        [&session](udp_peer& from, const std::string& datagram) {
            from.send(rtp_address(session), datagram);
            return next_packet(session);
        },
        [](udp_peer& at) { return at.receive(patience); },
    };
}

// The phone is learnt from its first packets. A stranger who sends after that is neither heard
// nor answered, and is logged once, while the call goes on both ways.
inline void expect_only_the_phone_is_heard(vox::rtp_session& session, const rtp_road& road,
                                           udp_peer& phone, udp_peer& stranger)
{
    captured_log log;
    std::vector<std::string> heard;
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        heard.push_back(road.deliver(phone, rtp_packet_of(sequence)));
    EXPECT_THAT(heard, testing::ElementsAre("0", rtp_packet_of(2), rtp_packet_of(3)));

    heard.clear();
    for (unsigned sequence = 1; sequence <= 5; ++sequence)
        heard.push_back(road.deliver(stranger, rtp_packet_of(sequence, 0, 0x5742a9e7)));
    EXPECT_THAT(heard, testing::Each("0"));
    // Its packets did not even reset what the session knows of the phone.
    EXPECT_EQ(road.deliver(phone, rtp_packet_of(4)), rtp_packet_of(4));

    EXPECT_GT(vox::rtp_send(session, hex("8008 0000 00000000 00000000 d5d5")), 0);
    EXPECT_THAT(road.receive(phone), testing::Optional(testing::EndsWith(wire("d5d5"))));
    EXPECT_EQ(stranger.receive(), std::nullopt);

    const std::string logged = log.take();
    const std::string line = "ignored rtp from " + endpoint_text(stranger.address());
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
}

// `first` sent to the call's port before the phone did, from an address of its own, and got the
// call. The phone sends from the very address that its SDP gives, and takes the call back with
// its first packet: from then on it alone is heard and answered.
inline void expect_the_phone_takes_its_call_back(vox::rtp_session& session, const rtp_road& road,
                                                 udp_peer& phone, udp_peer& first)
{
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        road.deliver(first, rtp_packet_of(sequence, 0, 0x5742a9e7));
    std::vector<std::string> heard;
    for (unsigned sequence = 1; sequence <= 2; ++sequence) {
        heard.push_back(road.deliver(phone, rtp_packet_of(sequence)));
        heard.push_back(road.deliver(first, rtp_packet_of(sequence + 3, 0, 0x5742a9e7)));
    }
    // The phone's first packet is its new source's probation.
    EXPECT_THAT(heard, testing::ElementsAre("0", "0", rtp_packet_of(2), "0"));

    EXPECT_GT(vox::rtp_send(session, hex("8008 0000 00000000 00000000 d5d5")), 0);
    EXPECT_THAT(road.receive(phone), testing::Optional(testing::EndsWith(wire("d5d5"))));
    EXPECT_EQ(first.receive(), std::nullopt);
}

// The port list and the STUN pool give the port of a call that ended to the next call at once,
// while the last call's peer may still be sending there. `next_call` opens a call on that port for
// a phone behind a NAT, which cannot take its call back from its SDP's address.
inline void expect_a_reused_port_learns_each_calls_own_phone(
    const std::function<vox::rtp_session_ptr()>& next_call, udp_peer& last, udp_peer& phone)
{
    std::vector<vox::rtp_session_ptr> calls;
    uint16_t port = 0;
    const auto new_call = [&] {
        calls.push_back(next_call());
        if (port == 0)
            port = port_of(rtp_address(*calls.back()));
        EXPECT_EQ(port_of(rtp_address(*calls.back())), port);
        return direct_road(*calls.back());
    };
    rtp_road road = new_call();
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        road.deliver(last, rtp_packet_of(sequence));
    vox::rtp_session_close(*calls.back());

    // The same peer calls again from the same address, as a new source.
    road = new_call();
    std::vector<std::string> heard;
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        heard.push_back(road.deliver(last, rtp_packet_of(sequence, 0, 0x0c0c0c0c)));
    EXPECT_THAT(heard, testing::ElementsAre("0", rtp_packet_of(2, 0, 0x0c0c0c0c),
                                            rtp_packet_of(3, 0, 0x0c0c0c0c)));
    vox::rtp_session_close(*calls.back());

    // It goes on after its call has ended, ahead of the next phone and between its packets. The
    // next call's audio never goes to it, not even while the phone is still being learnt.
    road = new_call();
    const byte_vector audio = hex("8008 0000 00000000 00000000 d5d5");
    heard.clear();
    for (unsigned sequence = 4; sequence <= 6; ++sequence) {
        heard.push_back(road.deliver(last, rtp_packet_of(sequence, 0, 0x0c0c0c0c)));
        EXPECT_GE(vox::rtp_send(*calls.back(), audio), 0);
    }
    EXPECT_THAT(heard, testing::Each("0"));
    heard.clear();
    for (unsigned sequence = 1; sequence <= 3; ++sequence) {
        heard.push_back(road.deliver(phone, rtp_packet_of(sequence, 0, 0x0d0d0d0d)));
        heard.push_back(road.deliver(last, rtp_packet_of(sequence + 6, 0, 0x0c0c0c0c)));
        EXPECT_GE(vox::rtp_send(*calls.back(), audio), 0);
    }
    EXPECT_THAT(heard, testing::ElementsAre("0", "0", rtp_packet_of(2, 0, 0x0d0d0d0d), "0",
                                            rtp_packet_of(3, 0, 0x0d0d0d0d), "0"));
    EXPECT_GT(vox::rtp_send(*calls.back(), audio), 0);
    EXPECT_THAT(road.receive(phone), testing::Optional(testing::EndsWith(wire("d5d5"))));
    EXPECT_EQ(last.receive(), std::nullopt);
}

// Some phones keep one SSRC from call to call, and a NAT gives them one address. Each call is a
// new stream all the same, with a first sequence number and timestamp of its own (RFC 3550 5.1):
// the port that its last call freed hears it and answers it, call after call.
inline void expect_a_phone_that_keeps_its_ssrc_is_heard_on_every_call(
    const std::function<vox::rtp_session_ptr()>& next_call, udp_peer& phone)
{
    constexpr unsigned ssrc = 0x5eed;
    const struct {
        unsigned sequence;
        unsigned timestamp;
    } streams[] = {{0x0100, 0x00001000}, {0x9a31, 0x7f001234}, {0x4c02, 0xc0ffee00}};
    uint16_t port = 0;
    for (const auto& stream : streams) {
        const vox::rtp_session_ptr call = next_call();
        if (port == 0)
            port = port_of(rtp_address(*call));
        ASSERT_EQ(port_of(rtp_address(*call)), port);
        const rtp_road road = direct_road(*call);
        std::vector<std::string> heard;
        for (unsigned i = 0; i < 3; ++i)
            heard.push_back(road.deliver(
                phone, rtp_packet_of(stream.sequence + i, stream.timestamp + 160 * i, ssrc)));
        EXPECT_THAT(heard,
                    testing::ElementsAre(
                        "0", rtp_packet_of(stream.sequence + 1, stream.timestamp + 160, ssrc),
                        rtp_packet_of(stream.sequence + 2, stream.timestamp + 320, ssrc)));
        EXPECT_GT(vox::rtp_send(*call, hex("8008 0000 00000000 00000000 d5d5")), 0);
        EXPECT_THAT(road.receive(phone), testing::Optional(testing::EndsWith(wire("d5d5"))));
        vox::rtp_session_close(*call);
    }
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
