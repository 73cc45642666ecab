#include "tests/vox/rtp/fixture.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace vox;

struct udp_transport : udp_session_fixture {
    udp_transport() { reopen({}); }

    void reopen(const std::vector<std::string>& options, uint32_t flags = 0)
    {
        set_vox_options(options);
        session = open_session(peer.address(), both_ways | rtp_open_raw | flags);
    }
};

TEST_F(udp_transport, a_port_of_the_list_is_given_to_one_session_at_a_time)
{
    REQUIRE_PRIVATE_NETWORK();
    const unique_fd squatter = udp_bind(make_address(INADDR_ANY, 3003));
    set_vox_options({"--rtp-port=3000-3004; 0x1000,70000 junk:4000"});
    std::vector<rtp_session_ptr> sessions;
    std::vector<int> ports;
    while (rtp_session_ptr next = open_session(peer.address())) {
        ports.push_back(port_of(rtp_address(*next)));
        sessions.push_back(std::move(next));
    }
    ASSERT_THAT(ports, testing::ElementsAre(3000, 3004, 4096));
    EXPECT_EQ(rtp_session_open(*rtp_session_create(1), both_ways), -EBUSY);

    sessions[1].reset();
    EXPECT_EQ(announced(*open_session(peer.address())), "127.0.0.1:3004 127.0.0.1:3005");
}

TEST_F(udp_transport, random_ports_are_an_even_pair_that_never_blocks)
{
    reopen({"--rtp-tos=0xb8"});
    const int port = port_of(rtp_address(*session));
    EXPECT_TRUE(port >= 5000 && port % 2 == 0) << port;
    EXPECT_EQ(announced(*session), format("127.0.0.1:%d 127.0.0.1:%d", port, port + 1));

    std::array<uint8_t, 100> buffer;
    EXPECT_EQ(rtp_recv(*session, buffer), -1);
    EXPECT_EQ(rtcp_recv(*session), -1);

    int tos = 0;
    socklen_t size = sizeof tos;
    getsockopt(rtp_session_get_rtp_socket(*session), IPPROTO_IP, IP_TOS, &tos, &size);
    EXPECT_EQ(tos, 0xb8);
}

TEST_F(udp_transport, the_local_address_needs_a_route_to_the_peer)
{
    REQUIRE_PRIVATE_NETWORK();
    session = rtp_session_create(1);
    rtp_session_open(*session, both_ways);
    EXPECT_EQ(announced(*session), format("%d", -EAGAIN));
    EXPECT_EQ(rtp_session_set_remote_addr(*session, loopback(1), sockaddr_in{}), -EINVAL);
    rtp_session_set_remote_addr(*session, std::nullopt, make_address(0xc0000207, 5060));
    EXPECT_EQ(announced(*session), format("%d", -EHOSTUNREACH));
}

TEST_F(udp_transport, only_symmetric_rtp_follows_the_sender)
{
    udp_peer moved;
    for (const uint32_t flags : {0U, rtp_open_symmetric}) {
        reopen({}, flags);
        moved.send(rtp_address(*session), "ping");
        next_packet(*session);
        rtp_send(*session, bytes_of("pong"));
        EXPECT_EQ((flags != 0 ? moved : peer).receive(patience), "pong");
    }
}

// A phone behind a NAT sends from another port than its SDP names; symmetric RTP answers it there.
TEST_F(udp_transport, a_stranger_after_the_phone_is_neither_heard_nor_answered)
{
    udp_peer stranger;
    for (const uint32_t flags : {0U, rtp_open_symmetric}) {
        SCOPED_TRACE(flags);
        udp_peer phone;
        session =
            open_session(flags != 0 ? loopback(free_port()) : phone.address(), both_ways | flags);
        expect_only_the_phone_is_heard(*session, direct_road(*session), phone, stranger);
    }
}

TEST_F(udp_transport, the_phone_at_its_signalled_address_takes_its_call_from_whoever_came_first)
{
    udp_peer sprayer;
    for (const uint32_t flags : {0U, rtp_open_symmetric}) {
        SCOPED_TRACE(flags);
        udp_peer phone;
        session = open_session(phone.address(), both_ways | flags);
        expect_the_phone_takes_its_call_back(*session, direct_road(*session), phone, sprayer);
    }
}

// Each sender has a run of its own: a stranger who sends between the packets of a phone behind a
// NAT cannot keep it from being learnt, and so keep our audio following whoever sent last.
TEST_F(udp_transport, a_stranger_between_the_phones_packets_does_not_keep_it_from_being_learnt)
{
    udp_peer stranger;
    udp_peer phone;
    session = open_session(loopback(free_port()), both_ways | rtp_open_symmetric);
    const rtp_road road = direct_road(*session);
    for (unsigned sequence = 1; sequence <= 3; ++sequence) {
        road.deliver(phone, rtp_packet_of(sequence));
        road.deliver(stranger, rtp_packet_of(sequence * 2, 0, 0x5742a9e7));
    }
    EXPECT_EQ(road.deliver(stranger, rtp_packet_of(8, 0, 0x5742a9e7)), "0");
    EXPECT_EQ(road.deliver(phone, rtp_packet_of(4)), rtp_packet_of(4));
    EXPECT_GT(vox::rtp_send(*session, hex("8008 0000 00000000 00000000 d5d5")), 0);
    EXPECT_THAT(road.receive(phone), testing::Optional(testing::EndsWith(wire("d5d5"))));
    EXPECT_EQ(stranger.receive(), std::nullopt);
}

// Addresses are cheap to forge, so a flood from many of them costs the log a few lines only.
TEST_F(udp_transport, strangers_from_many_hosts_are_logged_a_few_at_most)
{
    udp_peer phone;
    session = open_session(phone.address(), both_ways);
    const rtp_road road = direct_road(*session);
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        road.deliver(phone, rtp_packet_of(sequence));

    captured_log log;
    for (uint32_t host = 2; host < 22; ++host) {
        udp_peer stranger{make_address(INADDR_LOOPBACK + host, 0)};
        for (unsigned sequence = 1; sequence <= 2; ++sequence)
            EXPECT_EQ(road.deliver(stranger, rtp_packet_of(sequence)), "0");
    }
    const std::string logged = log.take();
    size_t lines = 0;
    for (size_t at = logged.find("ignored rtp"); at != std::string::npos;
         at = logged.find("ignored rtp", at + 1))
        ++lines;
    EXPECT_EQ(lines, vox::rtp_latch::remembered) << logged;
    EXPECT_EQ(road.deliver(phone, rtp_packet_of(4)), rtp_packet_of(4));
}

TEST_F(udp_transport, signalling_a_new_remote_learns_it_anew)
{
    udp_peer phone;
    udp_peer moved;
    session = open_session(phone.address(), both_ways | rtp_open_symmetric);
    const rtp_road road = direct_road(*session);
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        road.deliver(phone, rtp_packet_of(sequence));
    // It restarts its stream.
    EXPECT_EQ(road.deliver(phone, rtp_packet_of(500, 0, 7)), "0");
    EXPECT_EQ(road.deliver(phone, rtp_packet_of(501, 0, 7)), rtp_packet_of(501, 0, 7));

    rtp_session_set_remote_addr(*session, moved.address(), moved.address());
    std::vector<std::string> heard;
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        heard.push_back(road.deliver(moved, rtp_packet_of(sequence)));
    EXPECT_THAT(heard, testing::ElementsAre("0", rtp_packet_of(2), rtp_packet_of(3)));
    EXPECT_EQ(road.deliver(phone, rtp_packet_of(502, 0, 7)), "0");
    EXPECT_GT(rtp_send(*session, hex("8008 0000 00000000 00000000 d5d5")), 0);
    EXPECT_TRUE(moved.receive(patience).has_value());
    EXPECT_EQ(phone.receive(), std::nullopt);
}

TEST_F(udp_transport, a_reused_port_learns_each_calls_own_phone)
{
    REQUIRE_PRIVATE_NETWORK();
    set_vox_options({"--rtp-port=3000"});
    session.reset();
    udp_peer last;
    udp_peer phone;
    expect_a_reused_port_learns_each_calls_own_phone(
        [] { return open_session(loopback(free_port()), both_ways | rtp_open_symmetric); }, last,
        phone);
}

TEST_F(udp_transport, a_phone_that_keeps_its_ssrc_is_heard_on_every_call)
{
    REQUIRE_PRIVATE_NETWORK();
    set_vox_options({"--rtp-port=3000"});
    session.reset();
    udp_peer phone;
    const sockaddr_in behind_nat = loopback(free_port());
    // A call in opens its channel with the peer's address; a call out opens it first, and is told
    // the address on the answer.
    expect_a_phone_that_keeps_its_ssrc_is_heard_on_every_call(
        [&] { return open_session(behind_nat, both_ways | rtp_open_symmetric); }, phone);
    expect_a_phone_that_keeps_its_ssrc_is_heard_on_every_call(
        [&] {
            rtp_session_ptr call = rtp_session_create(1);
            EXPECT_EQ(rtp_session_open(*call, both_ways | rtp_open_symmetric), 0);
            rtp_session_set_remote_addr(*call, behind_nat, behind_nat);
            return call;
        },
        phone);
}

// The stream's clock `time` after the last call heard its first packet, at timestamp 0.
constexpr unsigned clock_at(std::chrono::milliseconds time, int percent_fast = 0)
{
    return static_cast<unsigned>(time.count() * 8 * (100 + percent_fast) / 100);
}

// The next call on a port refuses the stream that the last call there heard, if it goes on: it
// comes from that call's address, with its SSRC, and carries on from where that call heard it,
// given the time since. A stream that starts elsewhere is new: the same phone, calling again.
TEST_F(udp_transport, a_reused_port_refuses_the_last_calls_stream_only)
{
    REQUIRE_PRIVATE_NETWORK();
    set_vox_options({"--rtp-port=3000"});
    session.reset();
    constexpr unsigned ssrc = 0x5eed;
    constexpr auto days = std::chrono::hours{24};
    const struct {
        const char* name;
        bool last_read_late; // the last call read its last packets a second after they came
        std::chrono::milliseconds opens;  // the next call, after the last call's first packet
        std::chrono::milliseconds unread; // its socket, before its first floor reads it
        unsigned sequence;
        unsigned timestamp;
        bool refused;
    } cases[] = {
        {"goes on where its clock is now", false, 2040ms, 0ms, 105, clock_at(2040ms), true},
        {"waited unread in the socket since the call opened", false, 2040ms, 3000ms, 105,
         clock_at(2040ms), true},
        {"goes on, after the last call read its last packets late", true, 2040ms, 0ms, 105,
         clock_at(2040ms), true},
        {"goes on with a clock 1% fast", false, 100s, 0ms, 105, clock_at(100s, 1), true},
        {"goes on with a clock 1% slow", false, 100s, 0ms, 105, clock_at(100s, -1), true},
        {"goes on, days later", false, 4 * days, 0ms, 105, clock_at(4 * days), true},
        {"goes on across its clock's turn", false, 7 * days, 0ms, 105, clock_at(7 * days), true},
        {"is late, behind its sequence's turn", false, 2040ms, 0ms, 0xfff0, clock_at(2040ms), true},
        {"is a new stream", false, 2040ms, 0ms, 0x8000, 0x40000000, false},
        {"is a new stream, days later", false, 4 * days, 0ms, 0x8000, 0x40000000, false},
        {"starts its sequence elsewhere", false, 2040ms, 0ms, 40000, clock_at(2040ms), false},
        {"starts its clock elsewhere", false, 2040ms, 0ms, 4, 0x40000000, false},
        {"is ahead of where the clock can be", false, 2040ms, 0ms, 105, clock_at(3040ms), false},
        // A phone that counts its clock by the sound it sent, not by time, starts its next call
        // where its last one stopped. Nothing from before the next call opened waits for it.
        {"carries its clock on by what it sent", false, 2040ms, 0ms, 4, 480, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        udp_peer phone;
        const sockaddr_in behind_nat = loopback(free_port()); // what the phone's SDP gives
        const monotonic_time start = platform::now();
        {
            const rtp_session_ptr last = open_session(behind_nat, both_ways);
            const rtp_road road = direct_road(*last);
            for (unsigned sequence = 1; sequence <= 5; ++sequence) {
                if (sequence == 4 && !c.last_read_late)
                    break;
                if (sequence == 4)
                    clock.advance(1s);
                road.deliver(phone, rtp_packet_of(sequence, 160 * (sequence - 1), ssrc));
                clock.advance(20ms);
            }
            rtp_session_close(*last);
        }
        clock.advance(start + c.opens - platform::now());

        captured_log log;
        const rtp_session_ptr next = open_session(behind_nat, both_ways);
        clock.advance(c.unread);
        const rtp_road road = direct_road(*next);
        EXPECT_EQ(road.deliver(phone, rtp_packet_of(c.sequence, c.timestamp, ssrc)), "0");
        const std::string second = rtp_packet_of(c.sequence + 1, c.timestamp + 160, ssrc);
        EXPECT_EQ(road.deliver(phone, second), c.refused ? "0" : second);
        const std::string refusal =
            "ignored rtp from " + endpoint_text(phone.address()) + ": the last call on the port";
        EXPECT_EQ(log.take().find(refusal) != std::string::npos, c.refused) << refusal;
    }
}

// A phone that keeps its SSRC starts each call's stream at a random point, which may lie behind
// where the last call's stream was. However long the call goes on, its own stream is heard.
TEST_F(udp_transport, a_phone_that_keeps_its_ssrc_is_heard_for_its_whole_call)
{
    REQUIRE_PRIVATE_NETWORK();
    set_vox_options({"--rtp-port=3000"});
    session.reset();
    constexpr unsigned ssrc = 0x5eed;
    udp_peer phone;
    const sockaddr_in behind_nat = loopback(free_port());
    {
        const rtp_session_ptr last = open_session(behind_nat, both_ways);
        const rtp_road road = direct_road(*last);
        for (unsigned sequence = 1; sequence <= 3; ++sequence)
            road.deliver(phone, rtp_packet_of(sequence, 160 * (sequence - 1), ssrc));
        rtp_session_close(*last);
    }
    clock.advance(2s);
    const rtp_session_ptr next = open_session(behind_nat, both_ways);
    const rtp_road road = direct_road(*next);
    // Its clock starts 400 s behind where the last call's stream would be by now.
    const unsigned first = clock_at(2000ms) - clock_at(400s);
    std::vector<std::string> heard;
    for (unsigned i = 0; i < 3; ++i)
        heard.push_back(road.deliver(phone, rtp_packet_of(0x8000 + i, first + 160 * i, ssrc)));
    // Seven minutes of silence later, the phone talks again (RFC 3551 4.1).
    clock.advance(420s);
    const std::string talks = rtp_packet_of(0x8003, first + 480 + clock_at(420s), ssrc);
    heard.push_back(road.deliver(phone, talks));
    EXPECT_THAT(heard, testing::ElementsAre("0", rtp_packet_of(0x8001, first + 160, ssrc),
                                            rtp_packet_of(0x8002, first + 320, ssrc), talks));
}

// A call that refused a phone by mistake, and so never heard it, leaves the port no memory: the
// call after it hears the phone.
TEST_F(udp_transport, a_ports_memory_serves_the_next_call_only)
{
    REQUIRE_PRIVATE_NETWORK();
    set_vox_options({"--rtp-port=3000"});
    session.reset();
    udp_peer phone;
    unsigned sequence = 1;
    std::vector<std::string> heard;
    for (int call = 1; call <= 3; ++call) {
        const rtp_session_ptr session = open_session(loopback(free_port()), both_ways);
        const rtp_road road = direct_road(*session);
        for (int i = 0; i < 3; ++i, ++sequence)
            heard.push_back(road.deliver(phone, rtp_packet_of(sequence, 160 * sequence)));
        rtp_session_close(*session);
    }
    // The phone went on with its stream from one call to the next, as the last call's would.
    EXPECT_THAT(heard,
                testing::ElementsAre("0", rtp_packet_of(2, 320), rtp_packet_of(3, 480), "0", "0",
                                     "0", "0", rtp_packet_of(8, 1280), rtp_packet_of(9, 1440)));
}

// Nobody reads a call's socket before its phone first takes the floor. A phone behind a NAT that
// moves before then, to the port of a re-INVITE or back from hold, is learnt at its new port, not
// from what it left waiting from the old one.
TEST_F(udp_transport, what_waited_from_before_a_re_aim_does_not_count)
{
    const std::function<void(rtp_session&)> re_aims[] = {
        [](rtp_session& s) { rtp_session_set_remote_addr(s, loopback(free_port()), std::nullopt); },
        rtp_session_learn_anew,
    };
    for (const auto& re_aim : re_aims) {
        udp_peer left;
        udp_peer phone;
        session = open_session(loopback(free_port()), both_ways | rtp_open_symmetric);
        for (unsigned sequence = 1; sequence <= 5; ++sequence)
            left.send(rtp_address(*session), rtp_packet_of(sequence));
        re_aim(*session);
        for (unsigned sequence = 6; sequence <= 8; ++sequence)
            phone.send(rtp_address(*session), rtp_packet_of(sequence));
        rtp_discard_pending(*session);

        const rtp_road road = direct_road(*session);
        EXPECT_EQ(road.deliver(left, rtp_packet_of(9)), "0");
        EXPECT_EQ(road.deliver(phone, rtp_packet_of(10)), rtp_packet_of(10));
        EXPECT_GT(rtp_send(*session, hex("8008 0000 00000000 00000000 d5d5")), 0);
        EXPECT_THAT(phone.receive(patience), testing::Optional(testing::EndsWith(wire("d5d5"))));
        EXPECT_EQ(left.receive(), std::nullopt);
    }
}

TEST_F(udp_transport, rtcp_is_taken_from_the_host_of_the_one_source_only)
{
    REQUIRE_PRIVATE_NETWORK();
    udp_peer phone_rtcp;
    udp_peer stranger{other_host()};
    const std::string report =
        wire("80c8 0006 aabbccdd 0000000000000000 00000000 00000000 00000000");
    const auto deliver_rtcp = [&](udp_peer& from) {
        pollfd watch{rtp_session_get_rtcp_socket(*session), POLLIN};
        from.send(socket_address(watch.fd), report);
        ::poll(&watch, 1, static_cast<int>(patience.count()));
        return rtcp_recv(*session);
    };
    reopen({});
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        deliver(rtp_packet_of(sequence));

    EXPECT_EQ(deliver_rtcp(stranger), 0);
    EXPECT_EQ(deliver_rtcp(phone_rtcp), 28);
    rtcp_send(*session);
    EXPECT_TRUE(phone_rtcp.receive(patience).has_value());
    EXPECT_EQ(stranger.receive(), std::nullopt);
}

TEST_F(udp_transport, rc4_starts_afresh_for_each_datagram)
{
    reopen({"--rc4-key=Key"});
    for (int i = 0; i < 2; ++i) {
        rtp_send(*session, bytes_of("Plaintext"));
        EXPECT_EQ(peer.receive(patience), wire("bbf316e8d940af0ad3"));
        EXPECT_EQ(deliver(wire("bbf316e8d940af0ad3")), "Plaintext");
    }
}

TEST_F(udp_transport, a_callback_may_destroy_its_session)
{
    const auto destroy = [](rtp_session_ptr& s, rtp_transport&, int event) {
        EXPECT_EQ(event, rtp_readable);
        EXPECT_TRUE(s);
        s.reset();
    };
    peer.send(rtp_address(*session), "ping");
    peer.send(rtp_address(*session), "ping");
    next_packet(*session);
    rtp_session_poll(*session, rtp_readable | rtp_writable, {session, destroy});
    rtp_session_poll(*session, rtp_writable, {});
    EXPECT_TRUE(eventually([&] { return settle() && !session; }));
}

TEST_F(udp_transport, behind_a_port_forward_it_announces_the_gateway_to_other_hosts)
{
    EXPECT_EQ(rtp_transport_init(rtp_transport_type{4}, 1), -1);
    EXPECT_EQ(rtp_transport_init(rtp_transport_type::portfwd, 1), -1);
    set_vox_options({"--portfwd-gwaddr=192.0.2.1"});
    ASSERT_EQ(rtp_transport_init(rtp_transport_type::portfwd, 1), 0);

    session = open_session(other_host(5000));
    const int port = port_of(rtp_address(*session));
    EXPECT_EQ(announced(*session), format("192.0.2.1:%d 192.0.2.1:%d", port, port + 1));
    rtp_session_set_remote_addr(*session, loopback(5000), std::nullopt);
    EXPECT_EQ(announced(*session), format("127.0.0.1:%d 127.0.0.1:%d", port, port + 1));
}

} // namespace
} // namespace gw::test
