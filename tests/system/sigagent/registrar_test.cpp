// The real sigagent as the registrar of the phones of its own network, and of no others.
#include "common/text.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/system/sigagent/gateway.h"
#include "tests/system/support/nat_network.h"

namespace gw::test {
namespace {

constexpr uint32_t own_host = 0x0a4d0001;      // 10.77.0.1, on eth0
constexpr uint32_t phone_host = 0x0a4d0002;    // 10.77.0.2
constexpr uint32_t stranger_host = 0xc6336402; // 198.51.100.2, routed through the phone's host

// The gateway's eth0 leads to a namespace that holds both the phone and the stranger.
class local_phones : public gateway_test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        run({"sh", "-ec",
             format(R"(PATH=$PATH:/usr/sbin:/sbin
                    ip link add eth0 type veth peer name eth0 netns %s
                    ip address add 10.77.0.1/24 dev eth0
                    ip link set eth0 up
                    ip route add 198.51.100.0/24 via 10.77.0.2)",
                    lan.path().c_str())});
        lan.run(R"(ip address add 10.77.0.2/24 dev eth0
                   ip address add 198.51.100.2/24 dev eth0
                   ip link set eth0 up)");
        // The agent's socket takes the address toward its server.
        server_host = own_host;
        start("", {"--gateway", "2"});
    }

    // A party at that host of the lan, which sends to the gateway's eth0.
    sip_peer& at(std::optional<sip_peer>& party, uint32_t host)
    {
        lan.within([&] {
            party.emplace(
                make_address(own_host, sip_port()), [] {}, make_address(host, 0));
        });
        return *party;
    }

    static sip_text answer_to_register(sip_peer& party, const std::string& number,
                                       const sip_extras& extras = {})
    {
        far_call registering = party.new_call(number, number);
        party.request(registering, "REGISTER", extras);
        sip_text response;
        EXPECT_TRUE(eventually([&] {
            party.receive();
            const auto found =
                std::find_if(party.inbox.begin(), party.inbox.end(), [](const sip_text& message) {
                    return message.cseq_method() == "REGISTER";
                });
            if (found == party.inbox.end())
                return false;
            response = *found;
            party.inbox.erase(found);
            return true;
        }));
        return response;
    }

    // The INVITE of a call to the number, which the party refuses.
    sip_text invite_at(sip_peer& party, const std::string& number)
    {
        dial(number);
        sip_text invite;
        EXPECT_TRUE(eventually([&] {
            party.receive();
            return static_cast<bool>(invite = party.take("INVITE"));
        }));
        if (invite)
            party.respond(invite, 486);
        ui("hu");
        return invite;
    }

    network_namespace lan;
    std::optional<sip_peer> phone;
    std::optional<sip_peer> stranger;
};

// The 200 lists the binding that it holds (RFC 3261 section 10.3), and an Expires of 0 ends it.
TEST_F(local_phones, register_and_are_called_but_strangers_are_refused)
{
    EXPECT_EQ(answer_to_register(at(stranger, stranger_host), "556").kind(), "403");
    const sip_text bound = answer_to_register(at(phone, phone_host), "555");
    EXPECT_EQ(bound.kind(), "200");
    EXPECT_NE(bound.tag("To"), "");
    EXPECT_EQ(bound.header("Contact"), "<sip:peer@" + phone->address() + ">;expires=300");

    EXPECT_EQ(invite_at(*phone, "555").request_uri(),
              "sip:555@" + phone->address() + ";transport=udp");
    sip_peer server{make_address(own_host, sip_port()), [] {}, make_address(own_host, server_port)};
    EXPECT_TRUE(invite_at(server, "556").request_uri().starts_with("sip:556@10.77.0.1:"));
    EXPECT_FALSE(stranger->receive());

    const sip_text removed = answer_to_register(*phone, "555", {{"Expires: 0"}});
    EXPECT_EQ(removed.kind(), "200");
    EXPECT_NE(removed.tag("To"), "");
    EXPECT_EQ(removed.header("Contact"), "");
    EXPECT_TRUE(invite_at(server, "555").request_uri().starts_with("sip:555@10.77.0.1:"));
    phone->receive();
    EXPECT_FALSE(phone->take("INVITE"));
}

} // namespace
} // namespace gw::test
