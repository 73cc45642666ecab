#include "tests/sigagent/accounts/fixture.h"

namespace gw::test {
namespace {

using keeping_alive = account_test;

const std::string keepalive{"\r\n\0", 3};

size_t take_keepalives(sip_peer& server)
{
    return std::erase_if(server.inbox, [](auto& m) { return m.raw == keepalive; });
}

TEST_F(keeping_alive, every_server_gets_a_datagram_after_each_interval_of_silence)
{
    sip_peer& unused = add_server();
    configure_account(0, peer);
    configure_account(1, unused);
    ASSERT_EQ(init({"--syscfg"}), 0);
    peer.respond(next("REGISTER"), 200);
    run_for(45s);
    EXPECT_EQ(take_keepalives(peer), 4);
    EXPECT_EQ(take_keepalives(unused), 4);

    for (int i = 0; i < 8; ++i) {
        peer.send("\r\n\r\n");
        run_for(5s);
    }
    EXPECT_EQ(take_keepalives(peer), 0);
}

TEST_F(keeping_alive, noalive_sends_none)
{
    boot_registered();
    run_for(45s);
    EXPECT_THAT(peer.inbox, IsEmpty());
}

TEST_F(keeping_alive, reg_mode_probes_the_server_while_registered)
{
    boot({"--reg-mode", "2", "-e", "3600"});
    const sip_text registering = next("REGISTER");
    run_for(3s);
    EXPECT_FALSE(peer.take("OPTIONS"));
    peer.respond(registering, 200);
    sip_text probe = next("OPTIONS");
    EXPECT_EQ(waited, 3s);
    EXPECT_EQ(ms_after(probe, no_response), 90'000);
    EXPECT_EQ(ms_after(probe, 404), 90'000);
    EXPECT_EQ(account().state, registration::registered);
}

TEST_F(keeping_alive, with_stun_the_server_is_asked_until_it_answers_and_nothing_registers)
{
    sip_peer& stun = add_server();
    boot({"-x", stun.address()});
    run_for(9500ms);
    ASSERT_EQ(stun.inbox.size(), 3);
    EXPECT_THAT(stun.inbox[0].raw, StartsWith(std::string{"\0\1", 2})) << "a Binding Request";
    EXPECT_THAT(peer.inbox, IsEmpty());
}

} // namespace
} // namespace gw::test
