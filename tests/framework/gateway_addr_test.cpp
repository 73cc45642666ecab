#include "framework/gateway_addr.h"

#include "tests/framework/captured_log.h"
#include "tests/support/hex.h"
#include "tests/support/manual_clock.h"
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

std::string answer_with(const std::string& digits)
{
    return "ECHOGWADDRRP" + std::string{text_of(hex(digits))};
}

TEST(outside_address, is_the_echo_servers_whole_answer_and_is_kept_for_a_minute)
{
    manual_clock clock;
    udp_peer server;
    const udp_peer stranger;
    configure({"ECHO_SERVER=" + endpoint_text(server.address())});
    int requests = 0;
    clock.on_wait = [&] {
        ASSERT_EQ(server.receive(patience), "ECHOGWADDRRQ");
        const sockaddr_in client = server.last_sender();
        if (++requests == 1)
            stranger.send(client, answer_with("06060606 0001"));
        else
            server.send(client, answer_with(requests == 2 ? "06060606 00" : "c0000207 9c40"));
    };

    EXPECT_EQ(endpoint_text(detect_gateway_addr({}).value()), "192.0.2.7:40000");
    clock.advance(60s);
    EXPECT_TRUE(echo_gateway_addr());
    EXPECT_EQ(requests, 3);

    clock.advance(1s);
    clock.on_wait = nullptr;
    const monotonic_time begun = clock.now();
    EXPECT_FALSE(echo_gateway_addr());
    EXPECT_EQ(clock.now() - begun, 8 * 250ms);
}

TEST(outside_address, the_environment_comes_before_the_store)
{
    const manual_clock clock;
    captured_log log;
    configure({"ECHO_SERVER=127.0.0.3"});
    setenv("ECHOSVR_ADDR", "", 1);
    setenv("GKADDR", "127.0.0.2", 1);
    EXPECT_FALSE(echo_gateway_addr());
    EXPECT_THAT(log.take(), testing::HasSubstr("Echo addr: 127.0.0.2:54210\n"));

    setenv("ECHOSVR_ADDR", "127.0.0", 1);
    setenv("GATE_METRIC", "8", 1);
    EXPECT_FALSE(detect_gateway_addr(loopback(0)));
    EXPECT_THAT(log.take(), testing::ContainsRegex("address is not correct.*failed: 20\n"));
}

} // namespace
} // namespace gw::test
