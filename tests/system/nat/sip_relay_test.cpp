// sigagent's relay client in this process, against a SOCKS5 server that is not ours.
#include "sigagent/transport/relay.h"
#include "tests/support/network.h"
#include "tests/system/support/nat_network.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace sigagent;

TEST(sip_relay, dante_carries_datagrams_both_ways)
{
    REQUIRE_PRIVATE_NETWORK();
    const nat_network network;
    std::optional<process> dante;
    network.start_dante(dante);
    udp_peer peer =
        network.outside.within([] { return udp_peer{make_address(nat_network::peer_host, 5060)}; });

    const auto relay = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    relay_setopt(*relay, relay_option::server, make_address(nat_network::server_host, 1080));
    relay_setopt(*relay, relay_option::user, std::optional<std::string>{"user"});
    relay_setopt(*relay, relay_option::password, std::optional<std::string>{"secret"});
    // The NAT of this network keeps only the ports from 2000 up.
    ASSERT_EQ(relay_bind(*relay, make_address(INADDR_ANY, 5060)), 0);

    ASSERT_EQ(relay_sendto(*relay, bytes_of("ping"), peer.address()), 4);
    ASSERT_EQ(peer.receive(patience), "ping");
    EXPECT_EQ(host_of(peer.last_sender()), nat_network::server_host);

    peer.send(peer.last_sender(), "pong");
    uint8_t answer[64];
    sockaddr_in source{};
    ASSERT_TRUE(eventually([&] { return relay_recvfrom(*relay, answer, &source) == 4; }));
    EXPECT_EQ(text_of({answer, 4}), "pong");
    EXPECT_TRUE(same_endpoint(source, peer.address()));
}

} // namespace
} // namespace gw::test
