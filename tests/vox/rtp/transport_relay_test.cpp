/*
 * Runs the relay transport against a relay server inside the test, with UDP peers as phones. A
 * test first brings up server and transport with start(), then opens a session with call(), which
 * hooks on_rtp to the socket so that whatever arrives ends up in `heard`. Each channel needs a
 * ready pair of relayed sockets, one for RTP and one for RTCP, which a call holds until it is
 * closed. Tests let time go by with until() and pass(), and so reach the keepalives, retries and
 * server changes.
 */
#include "tests/vox/rtp/fixture.h"
#include "vox/nat/relay.h"

namespace gw::test {
namespace {

using namespace vox;

struct relay_transport : relay_fixture {
    static void on_rtp(relay_transport& test, rtp_transport&, int)
    {
        // "-1" means that nothing was there to read, and must not overwrite what was heard. A
        // refused packet gives "0" and is kept, as road() waits for that verdict too.
        if (const std::string packet = next_packet(*test.session); packet != "-1")
            test.heard = packet;
    }

    // The server chooses the ports, as it must on a host that it shares with its client.
    void start(int channels, std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--relay-bind-ext1", "--relay-encrypt"});
        use_server(options);
        ASSERT_EQ(relay_socket_init(), 0);
        ASSERT_EQ(rtp_transport_init(rtp_transport_type::relay, channels), 0);
    }

    void call(const sockaddr_in& remote, uint32_t flags = rtp_open_raw | rtp_open_symmetric)
    {
        // Right after start() no pair is ready and an open fails, so it is tried until one is.
        ASSERT_TRUE(until([&] { return (session = open_session(remote, flags)) != nullptr; }));
        rtp_session_poll(*session, rtp_readable, {*this, on_rtp});
    }

    // A peer that takes our SDP at its word answers to the announced port, not to the sender.
    void expect_round_trip(udp_peer& other, bool to_announced = false)
    {
        // A "pong" left from an earlier round trip would otherwise pass for the new one.
        heard.clear();
        EXPECT_TRUE(until([&] { return rtp_send(*session, bytes_of("ping")) == 4; }));
        EXPECT_EQ(next_at(other), "ping");
        other.send(to_announced ? announced_rtp(*session) : other.last_sender(), "pong");
        EXPECT_TRUE(until([&] { return heard == "pong"; }));
    }

    // Through the relay server, or straight to a peer on this host.
    rtp_road road()
    {
        return {
            [this](udp_peer& from, const std::string& datagram) {
                heard.clear();
                from.send(announced_rtp(*session), datagram);
                until([&] { return !heard.empty(); });
                return heard;
            },
            [this](udp_peer& at) { return std::optional{next_at(at)}; },
        };
    }

    rtp_session_ptr session;
    std::string heard;
};

TEST_F(relay_transport, announces_the_relays_ports_and_carries_rtp_and_rtcp)
{
    start(1);
    call(peer.address());
    expect_round_trip(peer);
    // Taken before the RTCP packet arrives, because last_sender() then changes to the RTCP port.
    const std::string rtp = endpoint_text(peer.last_sender());
    rtcp_send(*session);
    EXPECT_EQ(next_at(peer).substr(0, 2), wire("80c8"));
    EXPECT_EQ(announced(*session), rtp + " " + endpoint_text(peer.last_sender()));
}

TEST_F(relay_transport, a_stranger_after_the_phone_is_neither_heard_nor_answered)
{
    start(2);
    udp_peer stranger{other_host()};
    for (const uint32_t flags : {0U, rtp_open_symmetric}) {
        SCOPED_TRACE(flags);
        udp_peer phone{other_host()};
        // Without symmetric RTP the phone sends from the very address that was signalled. With it,
        // the session is told port 9 and must learn the phone's real port from its packets.
        call(flags != 0 ? other_host(9) : phone.address(), both_ways | flags);
        expect_only_the_phone_is_heard(*session, road(), phone, stranger);
        session.reset();
    }

    udp_peer neighbour;
    call(loopback(9), both_ways | rtp_open_symmetric);
    expect_only_the_phone_is_heard(*session, road(), neighbour, stranger);
}

TEST_F(relay_transport, serves_as_many_calls_as_it_has_ready_pairs)
{
    start(2);
    // Nothing has let the pairs connect since start(), so not one is ready yet.
    EXPECT_EQ(rtp_session_open(*rtp_session_create(1), both_ways), -EBUSY);
    // Two channels with an RTP and an RTCP socket each.
    ASSERT_TRUE(until([&] { return server.established() == 4; }));
    server.send_over_udp(relay_server::keepalive_request);
    EXPECT_TRUE(until([&] { return server.visits().back().acks == 1; }));

    const rtp_session_ptr first = open_session(peer.address());
    call(peer.address());
    ASSERT_TRUE(first);
    EXPECT_FALSE(open_session(peer.address()));
    // Closing gives the pair back, and the next call can take it. Before that, two open sessions
    // had used up both channels.
    rtp_session_close(*session);
    call(peer.address());
    expect_round_trip(peer);
}

TEST_F(relay_transport, a_peer_on_this_host_is_reached_directly_and_the_relay_kept_alive)
{
    server.rules.acks_tcp_keepalives = false;
    udp_peer neighbour;
    start(1);
    call(neighbour.address());
    pass(120s);
    EXPECT_EQ(heard, "");
    expect_round_trip(neighbour, true);
    // One visit for RTP and one for RTCP: a pair that had to connect again in the 120 seconds
    // would have added more.
    EXPECT_EQ(server.visits().size(), 2);
    // The server saw no datagram, so the media went straight to the neighbour.
    EXPECT_EQ(server.visits().front().last_datagram, "");

    const sockaddr_in direct = announced_rtp(*session);
    // With the remote now on another host, the local port is of no use to it, and the announcement
    // must change to the relay's.
    rtp_session_set_remote_addr(*session, peer.address(), peer.address());
    EXPECT_NE(port_of(announced_rtp(*session)), port_of(direct));
}

// The gateway opens a call's channel knowing only the SIP server's address, in the RTCP slot, and
// the agent builds its first SDP from what the open announces.
TEST_F(relay_transport, the_open_tells_the_local_ports_when_the_sip_server_is_on_this_host)
{
    start(2);
    const auto open_behind = [&](const sockaddr_in& sip_server) {
        ASSERT_TRUE(until([&] {
            session = rtp_session_create(1);
            rtp_session_set_remote_addr(*session, std::nullopt, sip_server);
            return rtp_session_open(*session, rtp_open_raw | rtp_open_symmetric) == 0;
        }));
        // In a test body `*this` is the class that TEST_F derives, while on_rtp takes the fixture,
        // hence the cast.
        rtp_session_poll(*session, rtp_readable, {static_cast<relay_transport&>(*this), on_rtp});
    };
    const auto local_ports = [&] {
        return endpoint_text(rtp_address(*session)) + " " +
               endpoint_text(socket_address(rtp_session_get_rtcp_socket(*session)));
    };

    open_behind(loopback(5060));
    EXPECT_EQ(announced(*session), local_ports());
    udp_peer neighbour;
    // The caller was already told the local ports, so learning the peer's own address on this host
    // must not change them.
    rtp_session_set_remote_addr(*session, neighbour.address(), neighbour.address());
    EXPECT_EQ(announced(*session), local_ports());
    expect_round_trip(neighbour, true);
    session.reset();

    // A server elsewhere says nothing of the caller, who is told the relay's outside ports.
    open_behind(other_host(5060));
    std::vector<uint16_t> outside;
    for (const relay_server::visit& visit : server.visits())
        outside.push_back(port_of(visit.public_address));
    // There are visits for both sockets of both channels, and the call may hold either pair.
    EXPECT_THAT(outside, testing::Contains(port_of(announced_rtp(*session))));
    EXPECT_NE(announced(*session), local_ports());
}

TEST_F(relay_transport, rtp_that_nobody_reads_yet_does_not_hide_the_keepalives)
{
    server.rules.acks_tcp_keepalives = false;
    start(1);
    // Opened without call(), which would hook on_rtp and read the socket; here the datagram has to
    // stay unread.
    ASSERT_TRUE(until([&] { return (session = open_session(peer.address())) != nullptr; }));
    ASSERT_GT(rtp_send(*session, hex("8008 0000 00000000 00000000 d5d5")), 0);
    ASSERT_NE(next_at(peer), "nothing");
    peer.send(peer.last_sender(), "unread");
    pass(120s);
    EXPECT_EQ(server.visits().size(), 2);
}

TEST_F(relay_transport, a_call_outlives_a_restart_of_the_relay_and_keeps_its_pair)
{
    start(1, {"--relay-udp-over-tcp"});
    call(peer.address());
    pass(2s);
    server.stop();
    // The session stays open while its socket is gone, and sending then fails with -1.
    EXPECT_TRUE(until([&] { return rtp_session_get_rtp_socket(*session) < 0; }));
    EXPECT_EQ(rtp_send(*session, bytes_of("lost")), -1);
    pass(30s);

    server.start();
    pass(4s);
    expect_round_trip(peer);
    // The only pair still belongs to the call that lived through the restart, so there is none for
    // a second one.
    EXPECT_FALSE(open_session(peer.address()));
}

TEST_F(relay_transport, turns_to_the_second_server)
{
    // Nobody serves at this first address.
    start(2, {"--relay-server=" + endpoint_text(loopback(free_port()))});
    pass(3s);
    // After three seconds the first server is still being waited for; the change comes by the
    // fourth.
    EXPECT_EQ(server.established(), 0);
    pass(1s);
    EXPECT_TRUE(until([&] { return server.established() == 4; }));
}

TEST_F(relay_transport, a_pair_that_cannot_even_begin_is_tried_again)
{
    REQUIRE_PRIVATE_NETWORK();
    start(1, {"--relay-server=192.0.2.1"}); // no route leads there
    pass(4s);
    EXPECT_TRUE(until([&] { return server.established() == 2; }));
}

TEST_F(relay_transport, endless_failure_ends_the_process)
{
    // Stopped before start(), so that no attempt can succeed, from the first one on.
    server.stop();
    start(1);
    pass(50 * 4s);
    // The process lives through 50 periods of four seconds, and the next one ends it with code
    // 255. EXPECT_EXIT runs that last step in a child process, so the test itself goes on.
    EXPECT_EXIT(pass(4s), testing::ExitedWithCode(255), "");
}

} // namespace
} // namespace gw::test
