// Whole calls from behind a real NAT, with the registrar and the phone outside.
#include "common/text.h"
#include "tests/support/relay_server.h"
#include "tests/system/support/kamailio.h"
#include "tests/system/support/nat_network.h"
#include "tests/system/support/talk.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

struct gateway_behind_nat : testing::Test {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        network.emplace().outside.within([&] {
            server.emplace(kamailio::options{.passwords = {{"200", "site"}, {"100", "phone"}},
                                             .address = "198.51.100.2"});
        });
    }

    void start(gateway::options chosen)
    {
        chosen.store.push_back(registered_at(server->address(), "site"));
        chosen.vox.emplace_back("--channels=2");
        site.emplace(std::move(chosen));
    }

    // The gateway is to give this address, in its Contact and in its SDP.
    void expect_call_to_work(const std::string& announced)
    {
        std::optional<baresip> phone;
        network->outside.within([&] {
            phone.emplace(baresip::options{.server = server->address(),
                                           .password = "phone",
                                           .voice = phone_speech(),
                                           .address = "198.51.100.2"});
        });
        ASSERT_TRUE(call_up(*phone, "sip:200@" + server->address()));
        talk_both_ways(*phone, *site);
        const std::string trace = phone->child().output();
        EXPECT_THAT(trace, HasSubstr("Contact: <sip:200@" + announced));
        EXPECT_THAT(trace, HasSubstr("s=QRN Session\r\nc=IN IP4 " + announced));
    }

    std::optional<nat_network> network;
    std::optional<kamailio> server;
    std::optional<gateway> site;
};

TEST_F(gateway_behind_nat, learns_its_addresses_by_stun)
{
    std::optional<process> stun_server;
    network->start_stun_server(stun_server);
    start({.store = {"SIP_STUN_SERVER=198.51.100.2", "VOX_STUN_SERVER=198.51.100.2"},
           .vox = {"--transport=stun"}});
    expect_call_to_work("198.51.100.1");
}

TEST_F(gateway_behind_nat, is_reached_through_forwarded_ports)
{
    network->forward_ports(5060, 5060);
    network->forward_ports(40000, 40009);
    start({.store = {"SIP_LOCAL_PORT=5060", "SIP_PORTFWD_GW=198.51.100.1",
                     "VOX_PORTFWD_GWADDR=198.51.100.1", "RTP_PORT=40000-40009"},
           .vox = {"--transport=portfwd"}});
    expect_call_to_work("198.51.100.1");
}

TEST_F(gateway_behind_nat, tunnels_through_the_second_relay_and_again_after_it_restarts)
{
    const auto start_relay = [&] {
        return network->outside.within([] {
            auto made =
                std::make_unique<relay_server>(make_address(nat_network::server_host, 1080));
            made->serve_in_background();
            return made;
        });
    };
    auto relay = start_relay();
    const std::string servers = "198.51.100.3,198.51.100.2"; // nothing listens at the first
    start(
        {.store = {"VOX_RELAY_SERVER=" + servers, "VOX_RELAY_USER=user", "VOX_RELAY_PASSWD=secret"},
         .sigagent = {"--relay-server", servers, "--relay-port=1080", "--relay-user=user",
                      "--relay-passwd=secret", "--relay-bind-ext1", "--relay-encrypt"},
         .vox = {"--transport=relay", "--relay-udp-ext1"}});
    constexpr size_t tunnels = 1 + 2 * 2; // SIP, and RTP and RTCP for each channel
    ASSERT_TRUE(eventually([&] { return relay->established() == tunnels; }));
    expect_call_to_work("198.51.100.2");

    // vox rebuilds its tunnels. sigagent ends at its next keepalive, for its supervisor to start
    // it.
    relay.reset();
    relay = start_relay();
    ASSERT_EQ(site->sigagent->wait(60s + patience), 255);
    const size_t registrations = server->registrations("200");
    site->start_sigagent();
    ASSERT_TRUE(server->wait_for_registration("200", registrations + 1));
    ASSERT_TRUE(eventually([&] { return relay->established() == tunnels; }));
    expect_call_to_work("198.51.100.2");
}

// The relay lies outside. The phone is on this host, and so is the SIP server that the gateway
// knows, which is all that it knows of a call when it opens the call's channel.
struct relayed_gateway_and_a_phone_here : testing::Test {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        network.emplace().outside.within([&] {
            relay.emplace(make_address(nat_network::server_host, 1080));
            relay->serve_in_background();
        });
    }

    void start(std::vector<std::string> store)
    {
        store.insert(store.end(), {"VOX_RELAY_SERVER=198.51.100.2", "VOX_RELAY_USER=user",
                                   "VOX_RELAY_PASSWD=secret"});
        site.emplace(
            gateway::options{.store = std::move(store),
                             .vox = {"--transport=relay", "--relay-bind-ext1", "--channels=2"}});
        constexpr size_t tunnels = 2 * 2; // RTP and RTCP for each channel
        ASSERT_TRUE(eventually([&] { return relay->established() == tunnels; }));
    }

    // The audio port of the first SDP that follows `message` in the phone's trace: our offer, or
    // our answer.
    static uint16_t audio_port_after(baresip& phone, const std::string& message)
    {
        constexpr std::string_view label = "m=audio ";
        const std::string trace = phone.child().output();
        const size_t at = trace.find(label, trace.find(message));
        return at == std::string::npos
                   ? 0
                   : static_cast<uint16_t>(leading_int(trace.substr(at + label.size())));
    }

    // Held by vox on this host, and none of those that the relay server holds for it outside.
    void expect_local(uint16_t port) const
    {
        const unique_fd socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        const sockaddr_in address = loopback(port);
        EXPECT_NE(::bind(socket.get(), as_sockaddr(address), sizeof address), 0) << port;
        std::vector<uint16_t> outside;
        for (const relay_server::visit& visit : relay->visits())
            outside.push_back(port_of(visit.public_address));
        EXPECT_THAT(outside, Not(Contains(port)));
    }

    std::optional<nat_network> network;
    std::optional<relay_server> relay;
    std::optional<gateway> site;
};

TEST_F(relayed_gateway_and_a_phone_here, a_call_in_is_answered_with_the_local_port)
{
    start({});
    baresip phone{{.voice = phone_speech()}};
    ASSERT_TRUE(call_up(phone, site->uri()));
    expect_local(audio_port_after(phone, "SIP/2.0 200 OK"));
    talk_both_ways(phone, *site);
}

TEST_F(relayed_gateway_and_a_phone_here, a_call_out_offers_the_local_port)
{
    baresip phone{{.voice = phone_speech()}};
    const std::string uri = phone.uri();
    start({"SIP_REGISTRAR=" + uri.substr(uri.find('@') + 1), "CONTACT0_AD_NUM=100"});
    ASSERT_TRUE(phone.wait_for_event("CALL_ESTABLISHED", 30s + patience)); // the dialler's pace
    expect_local(audio_port_after(phone, "INVITE sip:100@"));
    talk_both_ways(phone, *site);
}

} // namespace
} // namespace gw::test
