#include "platform/root.h"
#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

struct start_up : testing::Test, agent_rig {};

TEST_F(start_up, fails_without_a_server_a_free_port_or_a_hosts_file)
{
    EXPECT_EQ(init({"-u", "200"}), -1);
    EXPECT_EQ(init({"-s", peer.address(), "-u", "200"}), 0);
    agent.reset();
    {
        const udp_peer squatter{loopback(sip_port)};
        EXPECT_EQ(init({"-s", peer.address(), "-u", "200"}), -1);
    }
    ::unlink(platform::host_path("/etc/hosts").c_str());
    EXPECT_EQ(init({"-s", peer.address(), "-u", "200"}), -1);
}

TEST_F(start_up, tries_again_every_two_seconds_until_the_server_has_an_address)
{
    // Each attempt waits 10 s for a name server, so this falls into the third.
    const monotonic_time began = clock.now();
    other_peers = [&] {
        if (clock.now() - began >= 24s)
            agent->phone.server = peer.address();
        return false;
    };
    EXPECT_EQ(init({"-s", "sip.test", "-u", "200"}), 0);
    EXPECT_EQ(clock.now() - began, 36s);
}

TEST_F(start_up, without_a_server_tells_the_first_line_that_it_is_ready_unless_it_is_a_gateway)
{
    ASSERT_EQ(init({"--p2p"}), 0);
    settle();
    EXPECT_THAT(take_ui(), Contains("SVRD2"));
    ASSERT_EQ(init({"--gateway", "1"}), 0);
    settle();
    EXPECT_THAT(take_ui(), Not(Contains("SVRD2")));
}

TEST_F(start_up, hands_the_stored_timers_and_the_pound_rule_to_the_stack)
{
    configure({"RETRANSMIT_T1=1000", "SIP_MSG_POUND_AS_POUND=1"});
    start({"--pkey"});
    ui("hd");
    ui("1#2");
    run_for(3500ms);
    const sip_text first = peer.take("INVITE");
    EXPECT_THAT(first.request_uri(), HasSubstr("sip:1#2@"));
    EXPECT_NEAR(static_cast<double>((peer.take("INVITE").arrived - first.arrived) / 1ms), 1000, 1);
}

} // namespace
} // namespace gw::test
