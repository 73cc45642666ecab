// Where the agent sends its responses: back to where the request came from, whatever the Via names
// (RFC 3261, 18.2.1 and 18.2.2; RFC 3581, 4). The test's network has only loopback, so a response
// that follows the Via elsewhere goes nowhere.
#include "common/text.h"
#include "tests/sigagent/support/agent_rig.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;

struct response_address : testing::Test, agent_rig {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        start();
    }

    // The top Via of every message in the inbox, which this empties; one line for each.
    static texts vias(sip_peer& party)
    {
        texts found;
        for (const sip_text& message : std::exchange(party.inbox, {}))
            found.push_back(message.kind() + ' ' + message.header("Via"));
        return found;
    }
};

// A phone behind a NAT names its private address, and a phone that asks for rport gets the port
// that its NAT chose.
TEST_F(response_address, a_caller_behind_a_nat_gets_every_response_at_its_source)
{
    const struct {
        std::string sent_by;
        uint16_t bound_port; // where it sends from, and so where it must be answered
        bool rport;
    } callers[] = {
        {"192.0.2.9:5099", 5099, false},
        {"192.0.2.9:5099;rport", 0, true},
        {"phone.invalid:5098", 5098, false}, // a name never equals the source address
    };
    for (const auto& [sent_by, bound_port, rport] : callers) {
        SCOPED_TRACE(sent_by);
        sip_peer& phone = add_peer(loopback(bound_port));
        phone.sent_by = sent_by;
        const std::string named = sent_by.substr(0, sent_by.find(';'));
        const std::string rport_value = rport ? format(";rport=%d", phone.port()) : "";
        const auto answered = [&](const std::string& kind) {
            return AllOf(testing::StartsWith(kind + " SIP/2.0/UDP " + named + rport_value + ';'),
                         HasSubstr(";received=127.0.0.1"));
        };

        far_call asking = phone.new_call();
        phone.request(asking, "OPTIONS");
        far_call registering = phone.new_call("555", "555");
        phone.request(registering, "REGISTER");
        EXPECT_THAT(vias(phone), testing::ElementsAre(answered("200"), answered("200")));

        far_call call = phone.invite();
        run_for(61s); // the 180 once more
        ui("hd");
        run_for(1200ms); // the 200 twice more
        EXPECT_THAT(vias(phone),
                    testing::ElementsAre(answered("100"), answered("180"), answered("180"),
                                         answered("200"), answered("200"), answered("200")));
        phone.inbox.clear();
        phone.request(call, "ACK");
        phone.request(call, "BYE");
        EXPECT_THAT(vias(phone), testing::ElementsAre(answered("200")));
        ui("hu");
    }
}

// What a sender writes into its Via cannot aim the agent's answers at another host.
TEST_F(response_address, a_via_that_names_another_host_for_responses_is_not_followed)
{
    const std::string own = peer.address();
    for (const std::string& sent_by : {own + ";received=192.0.2.66", own + ";maddr=192.0.2.66",
                                       std::string{"192.0.2.9:5099;received=192.0.2.66;rport"}}) {
        SCOPED_TRACE(sent_by);
        peer.sent_by = sent_by;
        far_call asking = peer.new_call();
        peer.request(asking, "OPTIONS");
        EXPECT_EQ(peer.take_kinds(), texts{"200"});
    }
}

// The outbound proxy is the first hop of our requests, not of our responses: a phone that calls us
// past it is answered where it called from (RFC 3261, 18.2.2).
struct response_address_with_a_proxy : response_address {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        start({"--obdproxy", peer.address()});
    }
};

TEST_F(response_address_with_a_proxy, a_phone_that_calls_past_the_proxy_is_answered_at_its_source)
{
    sip_peer& phone = add_peer();
    far_call asking = phone.new_call();
    phone.request(asking, "OPTIONS");
    EXPECT_EQ(phone.take_kinds(), texts{"200"});

    far_call call = phone.invite();
    EXPECT_EQ(phone.take_kinds(), (texts{"100", "180"}));
    ui("hd");
    EXPECT_EQ(phone.take_kinds(), texts{"200"});
    phone.request(call, "ACK");
    phone.request(call, "BYE");
    EXPECT_EQ(phone.take_kinds(), texts{"200"});
    EXPECT_THAT(peer.take_kinds(), testing::IsEmpty());
}

} // namespace
} // namespace gw::test
