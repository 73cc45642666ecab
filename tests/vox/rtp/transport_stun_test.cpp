/*
 * Runs the STUN transport against a plain UDP socket that plays the server, its answers written by
 * the test. start() makes a pool of socket pairs, whose public ports are learnt from those
 * answers; a call borrows a pair and returns it on closing, for the next call to use. The tests
 * follow the announced ports, the probes that go out before the media, and who is heard or
 * answered on a pair that an earlier call has used. Time is manual, so the waiting for answers and
 * the pace of the probes can be checked exactly.
 */
#include "tests/vox/rtp/fixture.h"

namespace gw::test {
namespace {

using namespace vox;

struct stun_transport : testing::Test {
    int start(int channels)
    {
        set_vox_options({"--stun-server=" + endpoint_text(server.address())});
        return rtp_transport_init(rtp_transport_type::stun, channels);
    }

    // RTP sockets are mapped to `port`, and RTCP sockets to the next.
    void answer(int port)
    {
        // This takes only the requests that are already waiting, and ends when there are none.
        while (const auto request = server.receive()) {
            const sockaddr_in client = server.last_sender();
            // RTP sockets have even ports and RTCP sockets odd ones, so the remainder adds 0 or 1:
            // with 40000, RTCP gets 40001.
            server.send(client, binding_response(
                                    *request, static_cast<uint16_t>(port + port_of(client) % 2)));
        }
    }

    void start_mapped(int channels)
    {
        // start() waits for the server's answers, so they have to come from within its wait. The
        // hook must be in place before the call.
        clock.on_wait = [this] { answer(40000); };
        ASSERT_EQ(start(channels), 0);
    }

    rtp_session_ptr call(const sockaddr_in& remote, uint32_t flags = rtp_open_raw)
    {
        rtp_session_ptr session = rtp_session_create(1);
        rtp_session_set_remote_addr(*session, remote, std::nullopt);
        // When the open fails, the session is destroyed on return and the caller gets null.
        return rtp_session_open(*session, flags) == 0 ? std::move(session) : nullptr;
    }

    static int count(udp_peer& receiver, const std::string& datagram)
    {
        int times = 0;
        // Empties the receiver: datagrams with another beginning are taken off as well, though not
        // counted.
        while (const auto next = receiver.receive())
            times += next->starts_with(datagram);
        return times;
    }

    manual_clock clock;
    udp_peer server;
    udp_peer peer{other_host()};
};

TEST_F(stun_transport, announces_the_mapping_and_keeps_it_fresh_between_calls)
{
    // No server has been named yet, so the transport refuses to start.
    EXPECT_EQ(rtp_transport_init(rtp_transport_type::stun, 1), -1);
    start_mapped(1);
    rtp_session_ptr session = call(peer.address());
    EXPECT_EQ(announced(*session), "192.0.2.7:40000 192.0.2.7:40001");
    // The one pair is in use.
    EXPECT_FALSE(call(peer.address()));
    // Noted while the session lives, because the test goes on sending to the pooled socket after
    // the call.
    const sockaddr_in pooled = rtp_address(*session);
    session.reset();

    run_for(clock, 30s);
    const std::string request = server.receive(patience).value();
    server.send(server.last_sender(), binding_response(request, 50000));
    answer(50000);
    captured_log log;
    // The reply matches a real request but comes from the peer, so port 666 must not be taken for
    // the mapping.
    for (int i = 0; i < 3; ++i)
        peer.send(pooled, binding_response(request, 666));
    settle();
    // Nobody but the server is heard between calls, nor written to the log.
    EXPECT_THAT(log.take(), testing::Not(testing::HasSubstr(endpoint_text(peer.address()))));
    EXPECT_EQ(announced(*call(peer.address())), "192.0.2.7:50000 192.0.2.7:50001");
    // The pair was kept fresh with the server alone; the last call's peer got no probes.
    EXPECT_EQ(count(peer, "ha"), 0);
}

TEST_F(stun_transport, a_slow_server_delays_start_up_for_a_while_only)
{
    const monotonic_time begun = clock.now();
    ASSERT_EQ(start(1), 0);
    // Without an answer the start gives up after six seconds and still succeeds. Calls can be
    // opened, but have no address to announce yet.
    EXPECT_EQ(clock.now() - begun, 2 * 10 * 300ms);
    EXPECT_EQ(announced(*call(peer.address())), format("%d", -EAGAIN));
    // The requests sent during the start still wait in the server's socket, and a late answer to
    // them is good enough.
    answer(40000);
    settle();
    EXPECT_EQ(announced(*call(peer.address())), "192.0.2.7:40000 192.0.2.7:40001");
}

TEST_F(stun_transport, probes_go_before_the_media)
{
    start_mapped(1);
    const rtp_session_ptr session = call(peer.address());
    // Media is held back for 1.5 seconds while probes go out: after 1450 ms a send yields 0, and
    // 50 ms later it goes through with its five bytes.
    run_for(clock, 29 * 50ms);
    EXPECT_EQ(rtp_send(*session, bytes_of("early")), 0);
    run_for(clock, 50ms);
    EXPECT_EQ(rtp_send(*session, bytes_of("media")), 5);
    run_for(clock, 10s);
    // The probes of all 11.5 seconds; the media datagram among them is passed over by its
    // beginning.
    EXPECT_EQ(count(peer, "ha"), 41);
}

TEST_F(stun_transport, the_peers_first_packet_ends_the_probing_and_shows_where_it_is)
{
    start_mapped(1);
    const rtp_session_ptr session = call(other_host(9));
    // The server's STUN message is not a packet from the peer: it is not delivered, and media is
    // still held back after it.
    server.send(rtp_address(*session),
                binding_response(wire("0001 0000") + std::string(16, 'i'), 1));
    EXPECT_EQ(next_packet(*session), "0");
    EXPECT_EQ(rtp_send(*session, bytes_of("early")), 0);

    peer.send(rtp_address(*session), "hello");
    EXPECT_EQ(next_packet(*session), "hello");
    // One second is less than the 1.5 that probing would last, so it is the peer's packet that let
    // the media through. It goes to where that packet came from, not to port 9.
    run_for(clock, 1s);
    rtp_send(*session, bytes_of("media"));
    EXPECT_EQ(peer.receive(patience), "media");
}

// The hole is punched toward the phone at its NAT, without symmetric RTP, and stays its own.
TEST_F(stun_transport, a_stranger_after_the_phone_is_neither_heard_nor_answered)
{
    start_mapped(2);
    udp_peer stranger{other_host()};
    const rtp_session_ptr session = call(other_host(9), both_ways);
    expect_only_the_phone_is_heard(*session, direct_road(*session), peer, stranger);

    // The pool hands the same sockets to the next call, whose peer is yet to be heard.
    const sockaddr_in pooled = rtp_address(*session);
    rtp_session_close(*session);
    const rtp_session_ptr next = call(other_host(9), both_ways);
    // The test means nothing unless the second call really got the first one's sockets.
    ASSERT_EQ(port_of(rtp_address(*next)), port_of(pooled));
    udp_peer phone{other_host()};
    // The last call's phone now plays the stranger.
    expect_only_the_phone_is_heard(*next, direct_road(*next), phone, peer);
}

// The pool hands the sockets just released to the next call, while the last call's peer may not
// yet have stopped sending.
TEST_F(stun_transport, the_last_calls_late_rtp_does_not_keep_the_next_call)
{
    start_mapped(2);
    const rtp_session_ptr session = call(other_host(9), both_ways);
    const rtp_road road = direct_road(*session);
    // Three packets in a row, enough for the call to learn this peer as its phone.
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        road.deliver(peer, rtp_packet_of(sequence));
    const sockaddr_in pooled = rtp_address(*session);
    rtp_session_close(*session);

    udp_peer phone{other_host()};
    const rtp_session_ptr next = call(phone.address(), both_ways);
    ASSERT_EQ(port_of(rtp_address(*next)), port_of(pooled));
    expect_the_phone_takes_its_call_back(*next, direct_road(*next), phone, peer);
}

TEST_F(stun_transport, a_reused_pair_learns_each_calls_own_phone)
{
    start_mapped(2);
    udp_peer phone{other_host()};
    expect_a_reused_port_learns_each_calls_own_phone(
        [this] { return call(other_host(9), both_ways); }, peer, phone);
}

TEST_F(stun_transport, a_phone_that_keeps_its_ssrc_is_heard_on_every_call)
{
    start_mapped(2);
    expect_a_phone_that_keeps_its_ssrc_is_heard_on_every_call(
        [this] { return call(other_host(9), both_ways); }, peer);
}

// Anybody can forge the server's one public address, so only its STUN messages are taken from
// it: anything else is a stranger's, which neither reaches the radios nor upsets the phone's
// source.
TEST_F(stun_transport, the_servers_address_passes_its_stun_messages_only)
{
    start_mapped(1);
    const rtp_session_ptr session = call(other_host(9), both_ways);
    const rtp_road road = direct_road(*session);
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        road.deliver(peer, rtp_packet_of(sequence));

    std::vector<std::string> heard;
    heard.push_back(
        road.deliver(server, binding_response(wire("0001 0000") + std::string(16, 'i'), 1)));
    // A run in sequence would be enough to introduce a new source, were these packets let through.
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        heard.push_back(road.deliver(server, rtp_packet_of(sequence, 0, 0x5742a9e7)));
    EXPECT_THAT(heard, testing::Each("0"));
    // Sequence 4 is heard at once, so the phone's source did not have to start again.
    EXPECT_EQ(road.deliver(peer, rtp_packet_of(4)), rtp_packet_of(4));
    EXPECT_GT(rtp_send(*session, hex("8008 0000 00000000 00000000 d5d5")), 0);
    EXPECT_THAT(peer.receive(patience), testing::Optional(testing::EndsWith(wire("d5d5"))));
    // The audio went to the phone, and no copy followed the packets that came from the server's
    // address.
    EXPECT_EQ(server.receive(), std::nullopt);
}

TEST_F(stun_transport, a_peer_on_this_host_gets_the_real_ports_and_no_probes)
{
    start_mapped(1);
    udp_peer neighbour;
    const rtp_session_ptr session = call(neighbour.address());
    const int port = port_of(rtp_address(*session));
    EXPECT_EQ(announced(*session), format("127.0.0.1:%d 127.0.0.1:%d", port, port + 1));
    run_for(clock, 1s);
    rtp_send(*session, bytes_of("media"));
    // The first datagram to arrive is the media itself, so no probe came before it. At one second
    // it was not held back either, as it would be for a peer on another host.
    EXPECT_EQ(neighbour.receive(patience), "media");
}

} // namespace
} // namespace gw::test
