// The real sigagent and phones behind a NAT, whose Via names their private address 192.0.2.9. The
// test's network has only loopback, so whatever follows that address arrives nowhere.
#include "common/text.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/system/sigagent/gateway.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::AllOf;
using testing::Each;
using testing::HasSubstr;
using testing::StartsWith;

class nat_caller : public gateway_test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        start();
    }

    // Waits for the response, and leaves it in the inbox with what came before it.
    static testing::AssertionResult gets(sip_peer& phone, std::string_view status,
                                         std::string_view method)
    {
        const auto has_come = [&] {
            phone.receive();
            return std::any_of(phone.inbox.begin(), phone.inbox.end(), [&](const sip_text& m) {
                return m.kind() == status && m.cseq_method() == method;
            });
        };
        if (eventually(has_come))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no " << status << " to the " << method;
    }

    // The top Via of each message in the inbox, which this empties.
    static std::vector<std::string> vias(sip_peer& phone)
    {
        std::vector<std::string> found;
        for (const sip_text& message : std::exchange(phone.inbox, {}))
            found.push_back(message.header("Via"));
        return found;
    }
};

// Without rport the answers go to the port that the Via names, with it to the source port.
TEST_F(nat_caller, is_answered_at_its_source_and_calls_through)
{
    const struct {
        std::string sent_by;
        uint16_t bound_port;
    } phones[] = {{"192.0.2.9:5099", 5099}, {"192.0.2.9:5099;rport", 0}};
    for (const auto& [sent_by, bound_port] : phones) {
        SCOPED_TRACE(sent_by);
        sip_peer phone{loopback(sip_port()), [] {}, loopback(bound_port)};
        phone.sent_by = sent_by;
        const bool rport = bound_port == 0;
        const auto answered =
            AllOf(StartsWith("SIP/2.0/UDP 192.0.2.9:5099" +
                             (rport ? format(";rport=%d;", phone.port()) : std::string{";"})),
                  HasSubstr(";received=127.0.0.1"));

        far_call asking = phone.new_call();
        phone.request(asking, "OPTIONS");
        ASSERT_TRUE(gets(phone, "200", "OPTIONS"));
        far_call registering = phone.new_call("555", "555");
        phone.request(registering, "REGISTER");
        ASSERT_TRUE(gets(phone, "200", "REGISTER"));
        EXPECT_THAT(vias(phone), Each(answered));

        far_call call =
            phone.invite({.body = audio_sdp{.port = ear.port(), .payloads = "8"}.text()});
        ASSERT_TRUE(answers());
        ASSERT_TRUE(gets(phone, "200", "INVITE"));
        EXPECT_THAT(phone.take("100").header("Via"), answered);
        EXPECT_THAT(phone.take("180").header("Via"), answered);
        EXPECT_THAT(phone.ack(call).header("Via"), answered);
        EXPECT_TRUE(hears_radio(ear));

        phone.request(call, "BYE");
        ASSERT_TRUE(gets(phone, "200", "BYE"));
        EXPECT_THAT(vias(phone), Each(answered));
        EXPECT_TRUE(told("display CALL END"));
        ui("hu");
    }
}

} // namespace
} // namespace gw::test
