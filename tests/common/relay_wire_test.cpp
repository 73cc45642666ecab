#include "common/relay_wire.h"

#include "common/inet.h"
#include "tests/support/hex.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

const sockaddr_in peer = make_address(0xc0000207, 5004);

TEST(relay_wire, what_a_client_sends)
{
    EXPECT_EQ(relay_greeting(false), hex("05 01 02"));
    EXPECT_EQ(relay_greeting(true), hex("05 02 db 02"));
    EXPECT_EQ(relay_login_request(relay_method::password, "bob", "pw", 0),
              hex("01 03 626f62 02 7077"));
    EXPECT_EQ(relay_login_request(relay_method::qrn, "bob", "pw", 0x11223344),
              hex("01 03 626f62 11223344 c7acf8bc525d52d698f0a2fa9aed1ac8"));
    EXPECT_FALSE(relay_login_request(relay_method::password, "bob", std::string(256, 'x'), 0));
    EXPECT_FALSE(relay_login_request(relay_method{1}, "bob", "pw", 0));
    EXPECT_EQ(to_vector(relay_command_request(relay_command::udp_with_channel, peer)),
              hex("05 04 00 01 c0000207 138c"));
    EXPECT_EQ(relay_stream_opening(0xa1b2c3d4), hex("db00 a1b2c3d4"));
    EXPECT_EQ(relay_stream_frame(peer, hex("aabb")), hex("000c 0001 c0000207 138c aabb"));
    EXPECT_FALSE(relay_stream_frame(peer, byte_vector(65526)));
}

TEST(relay_wire, a_reply_without_an_address_means_the_servers_own)
{
    const auto udp_address = [](const char* reply) {
        return endpoint_text(relay_udp_address(relay_parse_reply(hex(reply)), peer));
    };
    EXPECT_EQ(udp_address("05 00 00 01 0a000001 2710"), "10.0.0.1:10000");
    EXPECT_EQ(udp_address("05 00 00 01 00000000 2710"), "192.0.2.7:10000");
}

TEST(relay_wire, datagram_headers)
{
    const std::pair<const char*, int> cases[] = {
        {"0000 0001 c0000207 13", EDOM},   {"0100 0001 c0000207 138c", EDOM},
        {"0000 0101 c0000207 138c", EDOM}, {"0000 0004 c0000207 138c", EDOM},
        {"0005 0001 c0000207 138c", 5},    {"0000 0001 c0000207 138c", 0},
    };
    for (const auto& [header, result] : cases) {
        sockaddr_in source{};
        EXPECT_EQ(relay_parse_datagram_header(hex(header), source), result) << header;
        EXPECT_EQ(same_endpoint(source, peer), result == 0) << header;
    }
}

TEST(relay_wire, the_key_byte_is_never_zero_even_on_a_clock_that_stands_still)
{
    manual_clock clock;
    clock.set_wall(wall_time{0x12345600s});
    EXPECT_EQ(relay_draw_key_word(), 0x12345601);
}

} // namespace
} // namespace gw::test
