// Who may call a gateway that the internet can reach: its SIP server, from any edge of its own,
// the phones of its own network, and whom the operator lists. A stranger who calls the number at
// the gateway's address rings nothing and keys no radio.
#include "common/text.h"
#include "platform/syscfg.h"
#include "tests/system/support/kamailio.h"
#include "tests/system/support/nat_network.h"
#include "tests/system/support/sipp.h"
#include "tests/system/support/talk.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr char public_address[] = "198.51.100.1";
constexpr char server_address[] = "198.51.100.2";
constexpr char stranger_address[] = "198.51.100.3";
constexpr char other_edge_address[] = "198.51.100.4"; // the server's own, too
constexpr char phone_here_address[] = "192.168.77.1"; // on the gateway's network

// The gateway behind a NAT, with its SIP port and RTP ports forwarded, as a site on the internet
// has it.
struct trusted_callers : testing::Test {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        network.emplace();
        network->outside.run(format("ip address add %s/24 dev eth0", other_edge_address));
        network->forward_ports(5060, 5060);
        network->forward_ports(40000, 40009);
    }

    void start_server(const std::string& calls_from = "")
    {
        network->outside.within([&] {
            server.emplace(kamailio::options{.passwords = {{"200", "site"}, {"100", "phone"}},
                                             .address = server_address,
                                             .calls_from = calls_from});
        });
    }

    // Registered at the server, and reached at the public address.
    void start(gateway::options chosen = {})
    {
        chosen.store.insert(chosen.store.end(),
                            {registered_at(server->address(), "site"), "SIP_LOCAL_PORT=5060",
                             format("SIP_PORTFWD_GW=%s:5060", public_address),
                             format("VOX_PORTFWD_GWADDR=%s", public_address),
                             "RTP_PORT=40000-40009"});
        chosen.vox.insert(chosen.vox.end(), {"--transport=portfwd", "--channels=2"});
        site.emplace(std::move(chosen));
        ASSERT_TRUE(server->wait_for_registration("200"));
    }

    // A phone outside: registered at the server, or calling the gateway directly.
    std::unique_ptr<baresip> outside_phone(bool registered = true) const
    {
        return network->outside.within([&] {
            return std::make_unique<baresip>(
                baresip::options{.server = registered ? server->address() : "",
                                 .password = "phone",
                                 .voice = phone_speech(),
                                 .address = stranger_address});
        });
    }

    // The transmitters that were keyed since the last look.
    std::vector<std::string> keyed()
    {
        std::vector<std::string> events = site->board.take_events("radio");
        std::erase_if(events, [](const std::string& e) { return !e.ends_with(" tx on"); });
        return events;
    }

    std::string number_at_our_address() const { return format("sip:200@%s:5060", public_address); }

    std::optional<nat_network> network;
    std::optional<kamailio> server;
    std::optional<gateway> site;
};

// A scanner sends one INVITE a call and never acknowledges the answer.
TEST_F(trusted_callers, a_stranger_calling_our_number_is_refused_and_leaves_every_line_free)
{
    start_server();
    start();
    for (int attempt = 0; attempt < 3; ++attempt) {
        sipp_scenario scanner;
        scanner.invite("200", sipp_sdp(free_port(), stranger_address)).expect_response(403);
        network->outside.within([&] {
            sipp stranger{scanner, free_port(), format("%s:5060", public_address),
                          stranger_address};
            EXPECT_TRUE(stranger.succeeds());
        });
    }
    const std::string log = site->sigagent->output();
    EXPECT_THAT(log, Not(HasSubstr("SIP/2.0 180")));
    EXPECT_THAT(log, HasSubstr(format("invite from %s:", stranger_address)));
    EXPECT_THAT(log, HasSubstr("--trusted-src or SIP_TRUSTED_SRC would admit it"));
    EXPECT_THAT(keyed(), IsEmpty());

    // The lines are all free for the call that the radios are there for.
    auto phone = outside_phone();
    ASSERT_TRUE(call_up(*phone, "sip:200@" + server->address()));
    talk_both_ways(*phone, *site);
}

// The registrar hands out our registered Contact, whose key lets in the calls of its other edge.
TEST_F(trusted_callers, calls_through_the_server_ring_also_from_another_edge_of_its_own)
{
    for (const std::string calls_from : {"", other_edge_address}) {
        SCOPED_TRACE(calls_from);
        site.reset();
        start_server(calls_from);
        start();
        auto phone = outside_phone();
        ASSERT_TRUE(call_up(*phone, "sip:200@" + server->address()));
        talk_both_ways(*phone, *site);

        const std::string log = site->sigagent->output();
        const std::string edge = calls_from.empty() ? server_address : calls_from;
        EXPECT_THAT(log, HasSubstr("bytes from:" + edge + ":"));
        site->enter();
        const std::string key = getsyscfg("SIP_BINDING_KEY").value_or("");
        ASSERT_EQ(key.size(), 32U);
        EXPECT_THAT(log, Not(HasSubstr(key))) << "the key is a secret";
        EXPECT_THAT(log, HasSubstr(";bindkey=" + key.substr(0, 4) + "***"));
    }
}

// The operator lists the sources of a provider whose calls come from elsewhere; with trunk
// gateways, only they may call, also when the board takes its settings from the store.
TEST_F(trusted_callers, a_listed_source_calls_in_directly)
{
    start_server();
    const gateway::options listings[] = {
        {.store = {format("SIP_TRUSTED_SRC=%s", stranger_address)}},
        {.sigagent = {"--trunk-gw", stranger_address}},
    };
    for (const gateway::options& listing : listings) {
        site.reset();
        start(listing);
        auto phone = outside_phone(false);
        ASSERT_TRUE(call_up(*phone, number_at_our_address()));
        phone_talks(*phone, *site);
        phone->command("hangup");
        ASSERT_TRUE(phone->wait_for_event("CALL_CLOSED"));
    }

    // The server is no trunk gateway.
    keyed();
    auto phone = outside_phone();
    phone->command("dial", "sip:200@" + server->address());
    ASSERT_TRUE(phone->wait_for_event("CALL_CLOSED"));
    EXPECT_THAT(site->sigagent->output(), HasSubstr("invite not from trunk gateway!"));
    EXPECT_THAT(keyed(), IsEmpty());
}

// Here the gateway is reached at its own address, which the phone's network leads to. The number
// is used without registering.
TEST_F(trusted_callers, a_phone_of_our_network_registered_with_us_is_answered)
{
    site.emplace(gateway::options{
        .store = {format("SIP_REGISTRAR=%s:%d", phone_here_address, free_port())}});
    const std::string gateway_here = format("192.168.77.2:%d", site->sip_port);
    auto phone = network->gateway.within([&] {
        return std::make_unique<baresip>(baresip::options{.user = "300",
                                                          .server = gateway_here,
                                                          .voice = phone_speech(),
                                                          .address = phone_here_address});
    });
    EXPECT_TRUE(site->sigagent->wait_for_output(format("num=300 addr=%s:", phone_here_address)));
    ASSERT_TRUE(call_up(*phone, "sip:200@" + gateway_here));
    phone_talks(*phone, *site);
}

} // namespace
} // namespace gw::test
