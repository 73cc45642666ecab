#include "platform/root.h"
#include "tests/sigagent/accounts/fixture.h"
#include "tests/support/spawn.h"

#include <sys/wait.h>

namespace gw::test {
namespace {

class local_registrar : public account_test {
protected:
    local_registrar()
    {
        peer.grants_registrations = true;
        start({"--gateway", "2"});
    }

    static sip_text sign_in(sip_peer& phone, const std::string& number)
    {
        far_call registering = phone.new_call(number, number);
        phone.request(registering, "REGISTER", {{"Expires: 3600"}});
        return phone.take("200");
    }

    // The response to a REGISTER of the number with these headers besides those of its dialog.
    sip_text registers(sip_peer& phone, const std::string& number, const texts& headers)
    {
        const far_call registering = phone.new_call(number, number);
        texts lines{"REGISTER " + registering.target + " SIP/2.0",
                    format("Via: SIP/2.0/UDP %s;branch=z9hG4bKreg%d", phone.address().c_str(),
                           ++registrations_),
                    "From: " + registering.local,
                    "To: " + registering.remote,
                    "Call-ID: " + registering.call_id,
                    "CSeq: 1 REGISTER"};
        lines.insert(lines.end(), headers.begin(), headers.end());
        phone.send(compose_sip(lines, {}));
        return phone.inbox.empty() ? sip_text{} : phone.take(phone.inbox.front().kind());
    }

    // Whoever gets the INVITE is busy.
    sip_text call(const std::string& number, sip_peer& expected)
    {
        ui("hd");
        ui(number);
        sip_text invite = expected.take("INVITE");
        expected.respond(invite, 486);
        ui("hu");
        return invite;
    }

private:
    int registrations_ = 0;
};

TEST_F(local_registrar, a_phone_is_reached_by_its_number_and_forgotten_after_300_s)
{
    sip_peer& phone = add_peer();
    EXPECT_EQ(sign_in(phone, "555").header("Expires"), "300");
    run_for(299s);
    const sip_text invite = call("555", phone);
    EXPECT_EQ(invite.request_uri(), "sip:555@" + phone.address() + ";transport=udp");
    EXPECT_THAT(invite.header("From"), StartsWith("<sip:200@" + own_address() + ">"));
    EXPECT_TRUE(call("556", peer));

    run_for(2s);
    EXPECT_TRUE(call("555", peer));
}

// RFC 3261, 10.3: the 200 lists the binding that the registrar holds, with the time left of it.
TEST_F(local_registrar, its_200_lists_the_binding_and_a_query_leaves_it_as_it_was)
{
    sip_peer& phone = add_peer();
    const std::string contact = "<sip:555@" + phone.address() + ">";
    const sip_text bound = registers(phone, "555", {"Contact: " + contact, "Expires: 3600"});
    EXPECT_EQ(bound.kind(), "200");
    EXPECT_NE(bound.tag("To"), "");
    EXPECT_EQ(bound.header("Contact"), contact + ";expires=300");
    EXPECT_EQ(bound.header("Expires"), "300");

    run_for(100s);
    const sip_text query = registers(add_peer(), "555", {});
    EXPECT_EQ(query.kind(), "200");
    EXPECT_NE(query.tag("To"), "");
    EXPECT_EQ(query.header("Contact"), contact + ";expires=200");
    EXPECT_EQ(registers(phone, "556", {}).header("Contact"), "");

    run_for(199s);
    EXPECT_TRUE(call("555", phone));
    run_for(2s);
    EXPECT_TRUE(call("555", peer));
}

// The expires parameter of a Contact outweighs the Expires header.
TEST_F(local_registrar, an_expiry_of_0_removes_the_binding_and_a_star_needs_one)
{
    sip_peer& phone = add_peer();
    const std::string contact = "Contact: <sip:555@" + phone.address() + ">";
    const std::tuple<texts, const char*, bool> cases[] = {
        {{contact, "Expires: 0"}, "200", false},
        {{contact + ";expires=0", "Expires: 60"}, "200", false},
        {{"Contact: *", "Expires: 0"}, "200", false},
        {{contact + ";expires=60", "Expires: 0"}, "200", true},
        {{"Contact: *"}, "400", true},
        {{"Contact: *", "Expires: 60"}, "400", true},
        {{"Contact: *", contact, "Expires: 0"}, "400", true},
        // As phones write them: a bare URI, whose parameters are the header's (RFC 3261, 20),
        // a display name and instance, a name in another case, several in one header.
        {{"Contact: sip:555@" + phone.address() + ";expires=0"}, "200", false},
        {{"Contact: \"Bob\" <sip:555@" + phone.address() +
          ";transport=udp>;+sip.instance=\"<urn:uuid:1>\";EXPIRES=0"},
         "200",
         false},
        {{contact + ";expires=0, <sip:555@192.0.2.1>;expires=60"}, "200", true},
    };
    for (const auto& [headers, status, stays] : cases) {
        const std::string name = headers.front() + ' ' + headers.back();
        registers(phone, "555", {contact});
        const sip_text response = registers(phone, "555", headers);
        EXPECT_EQ(response.kind(), status) << name;
        EXPECT_NE(response.tag("To"), "") << name;
        EXPECT_EQ(response.header("Contact").empty(), !stays || *status == '4') << name;
        EXPECT_TRUE(call("555", stays ? phone : peer)) << name;
        EXPECT_FALSE(phone.take("INVITE")) << name;
        phone.inbox.clear();
    }
}

TEST_F(local_registrar, a_renewal_moves_the_number_and_starts_its_time_anew)
{
    sip_peer& moved = add_peer();
    sign_in(add_peer(), "555");
    run_for(200s);
    sign_in(moved, "555");
    run_for(299s);
    EXPECT_EQ(agent->phone.clients.size(), 1);
    EXPECT_TRUE(call("555", moved));
}

// Makes hosts of two more networks reachable in the test's own: 10.77.0.0/24, the network of an
// address of ours (on loopback, where the whole network is local), and 198.51.100.0/24, which no
// interface has.
void add_networks()
{
    const pid_t ip = spawn({"sh", "-ec", R"(PATH=$PATH:/usr/sbin:/sbin
                                            ip address add 10.77.0.1/24 dev lo
                                            ip route add local 198.51.100.0/24 dev lo)"},
                           "/networks.log");
    int status = 0;
    ASSERT_EQ(::waitpid(ip, &status, 0), ip);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << platform::read_file("/networks.log").value_or("");
}

TEST_F(local_registrar, takes_only_phones_of_its_own_networks)
{
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_NO_FATAL_FAILURE(add_networks());
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"198.51.100.7", "555", "403"}, // first, so that nothing yet has made it a registrar
        {"127.0.0.9", "556", "200"},
        {"10.77.0.20", "557", "200"},
    };
    for (const auto& [host, number, status] : cases) {
        sip_peer& phone = add_peer(make_address(*parse_ipv4(host), 0));
        far_call registering = phone.new_call(number, number);
        phone.request(registering, "REGISTER");
        EXPECT_THAT(phone.take_kinds(), ElementsAre(status)) << host;
        EXPECT_EQ(agent->settings.gi_proxy, std::string_view{status} == "200") << host;

        if (std::string_view{status} == "200") {
            const sip_text invite = call(number, phone);
            EXPECT_EQ(invite.request_uri(),
                      format("sip:%s@%s;transport=udp", number, phone.address().c_str()));
        } else {
            EXPECT_TRUE(call(number, peer)) << host;
            EXPECT_FALSE(phone.take("INVITE")) << host;
        }
    }
    EXPECT_EQ(agent->phone.clients.size(), 2);
}

TEST_F(local_registrar, strangers_cannot_make_it_remember_without_bound)
{
    auto request = sigagent::osip_make<osip_message_t>();
    osip_message_set_contact(request.get(), "<sip:phone@127.0.0.2>");
    const auto remember = [&](const std::string& from) {
        osip_from_free(request->from);
        request->from = sigagent::osip_read<osip_from_t>(from).release();
        return handle_register(*agent, *request) == 0;
    };
    EXPECT_FALSE(remember("sip:nouser"));
    EXPECT_FALSE(remember("sip:" + std::string(300, '1') + "@x"));
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(remember(format("sip:%d@x", i)));
    EXPECT_FALSE(remember("sip:late@x"));
    EXPECT_TRUE(remember("sip:7@x"));
}

} // namespace
} // namespace gw::test
