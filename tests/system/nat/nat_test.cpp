// vox's transports in this process, behind a real NAT and against real servers.
#include "framework/gateway_addr.h"
#include "tests/support/scratch_root.h"
#include "tests/system/support/nat_network.h"
#include "tests/system/support/process.h"
#include "tests/vox/rtp/fixture.h"
#include "vox/nat/relay.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace vox;

// Runs vox's RTP transports from behind a NAT and checks what address a session announces and
// whether media crosses in both directions. A test starts its server or servers outside, sets the
// options and initialises a transport, and only then calls call(), which fills the shared session.
// expect_media_both_ways() needs that session: it sends "ping" outwards, answers "pong" from the
// peer, and reads the answer through the loop callback into `heard`.
struct behind_nat : testing::Test {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        network.emplace();
        peer = outside([] { return udp_peer{make_address(nat_network::peer_host, 6000)}; });
    }

    template <typename Work>
    auto outside(Work work) -> decltype(work())
    {
        return network->outside.within(work);
    }

    // Returns the RTP address that the session announces.
    sockaddr_in call()
    {
        // The condition assigns the session and tests it in one step, so each round tries again
        // until a session opens. It is EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(eventually([&] {
            settle();
            return (session = open_session(peer->address(), rtp_open_raw)) != nullptr;
        }));
        sockaddr_in address{};
        // Without a session the address stays all zero, which a caller's comparison then reports.
        if (session)
            rtp_session_get_local_addr(*session, &address, nullptr);
        return address;
    }

    // The peer answers at `address`, or else at wherever the packets come from.
    void expect_media_both_ways(const optional_address& address)
    {
        ASSERT_TRUE(session);
        // "ping" is sent anew in each round, since a datagram may be lost. It must arrive before
        // the answer goes out, because last_sender() below is known only from a received packet.
        ASSERT_TRUE(eventually([&] {
            settle();
            rtp_send(*session, bytes_of("ping"));
            return peer->receive(20ms) == "ping";
        }));
        // Read through the loop, which alone carries what comes over TCP.
        rtp_session_poll(*session, rtp_readable, {*this, on_rtp});
        peer->send(address.value_or(peer->last_sender()), "pong");
        EXPECT_TRUE(eventually([&] {
            settle();
            return heard == "pong";
        }));
    }

    // A result of "-1" is skipped, so that a wakeup without a packet does not overwrite what was
    // heard.
    static void on_rtp(behind_nat& test, rtp_transport&, int)
    {
        if (const std::string packet = next_packet(*test.session); packet != "-1")
            test.heard = packet;
    }

    // Members are destroyed in reverse order: the session goes first and the network last, after
    // the peer and server that use it.
    std::optional<nat_network> network;
    std::optional<udp_peer> peer;
    std::optional<process> server;
    rtp_session_ptr session;
    std::string heard;
};

TEST_F(behind_nat, coturn_tells_the_mapped_address)
{
    network->start_stun_server(server);
    set_vox_options({"--stun-server=198.51.100.2"});
    ASSERT_EQ(rtp_transport_init(rtp_transport_type::stun, 1), 0);

    const sockaddr_in mapped = call();
    EXPECT_EQ(host_of(mapped), nat_network::public_host);
    // A transport that announced its own local port would fail here.
    EXPECT_NE(port_of(mapped), port_of(rtp_address(*session)));
    expect_media_both_ways(mapped);
}

TEST_F(behind_nat, dante_relays_a_plain_udp_association)
{
    network->start_dante(server);
    set_vox_options(
        {"--relay-server=198.51.100.2", "--relay-username=user", "--relay-password=secret"});
    ASSERT_EQ(relay_socket_init(), 0);
    ASSERT_EQ(rtp_transport_init(rtp_transport_type::relay, 1), 0);

    call();
    expect_media_both_ways(std::nullopt);
    // The peer was given no address and answered the source of the ping. That source is the
    // server's host, so the media did go through the relay and not straight out of the NAT.
    EXPECT_EQ(host_of(peer->last_sender()), nat_network::server_host);
}

// The options are added to the three that name the relay and its account. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct relay_extensions {
    const char* name;
    std::vector<std::string> options;
};

struct behind_nat_with_relay : behind_nat, testing::WithParamInterface<relay_extensions> {};

TEST_P(behind_nat_with_relay, the_relay_takes_the_port_that_is_announced)
{
    // The relay is on the heap, so it stays at one address while its background service runs and
    // the pointer leaves the lambda.
    const auto relay = outside([] {
        auto made = std::make_unique<relay_server>(make_address(nat_network::server_host, 1080));
        made->serve_in_background();
        return made;
    });
    std::vector<std::string> options = {"--relay-server=198.51.100.2", "--relay-username=user",
                                        "--relay-password=secret"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    set_vox_options(options);
    ASSERT_EQ(relay_socket_init(), 0);
    ASSERT_EQ(rtp_transport_init(rtp_transport_type::relay, 1), 0);

    const sockaddr_in relayed = call();
    EXPECT_EQ(host_of(relayed), nat_network::server_host);
    expect_media_both_ways(relayed);
}

const relay_extensions extensions[] = {
    {"with_a_key_and_a_channel", {"--relay-encrypt", "--relay-udp-ext1"}},
    {"over_tcp_at_a_port_it_chose", {"--relay-udp-over-tcp", "--relay-bind-ext1"}},
};

INSTANTIATE_TEST_SUITE_P(each, behind_nat_with_relay, testing::ValuesIn(extensions),
                         [](const auto& info) { return info.param.name; });

TEST_F(behind_nat, an_echo_server_tells_the_outside_address)
{
    udp_peer echo = outside([] { return udp_peer{make_address(nat_network::server_host, 54210)}; });
    // Declared after `echo`, the thread is stopped and joined before that peer is destroyed. The
    // 20 ms limit on each receive lets the loop notice the stop request.
    const std::jthread answering{[&](const std::stop_token& token) {
        while (!token.stop_requested()) {
            if (echo.receive(20ms) == "ECHOGWADDRRQ")
                echo.send(echo.last_sender(),
                          "ECHOGWADDRRP" + wire(address_digits(echo.last_sender())));
        }
    }};
    configure({"ECHO_SERVER=198.51.100.2"});
    network->forward_ports(10000, 10001);
    set_vox_options({"--rtp-port=10000"});
    ASSERT_TRUE(eventually([] { return rtp_transport_init(rtp_transport_type::portfwd, 1) == 0; }));

    const sockaddr_in forwarded = call();
    EXPECT_EQ(endpoint_text(forwarded), "198.51.100.1:10000");
    // The peer speaks before the test has sent any media, so the packet has to come in by the
    // forwarded port.
    peer->send(forwarded, "unasked");
    EXPECT_EQ(next_packet(*session), "unasked");
    expect_media_both_ways(forwarded);
}

TEST_F(behind_nat, hop_probing_finds_the_outside_address)
{
    configure({"GATE_PROBE_ADDR=198.51.100.2"});
    ASSERT_EQ(rtp_transport_init(rtp_transport_type::portfwd, 1), 0);
    EXPECT_EQ(host_of(call()), nat_network::public_host);

    // Toward a far address, the hop is a router that reports the probe's end on its way.
    network->gateway.run("ip route add default via 198.51.100.2");
    network->outside.run("echo 1 >/proc/sys/net/ipv4/ip_forward\n"
                         "ip route add 203.0.113.0/24 via 198.51.100.9");
    std::chrono::microseconds budget = patience;
    in_addr hop{};
    const in_addr far_away = parse_ipv4("203.0.113.1").value();
    EXPECT_EQ(get_outside_addr(far_away, 1, budget, hop), probe_result::found);
    EXPECT_EQ(host_text(hop), "198.51.100.2");

    // Dropping all forwarded packets keeps the probe from getting past the gateway. Silence is the
    // expected result, so the wait is only 30 ms.
    network->gateway.run("nft 'add chain nat through { type filter hook forward priority 0; "
                         "policy drop; }'");
    EXPECT_EQ(get_gate_addr(far_away, 1, 30ms, hop), probe_result::no_answer);
}

} // namespace
} // namespace gw::test
