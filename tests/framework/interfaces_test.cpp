#include "framework/interfaces.h"

#include "common/text.h"
#include "framework/sockets.h"
#include "tests/support/network.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>

#include <cstring>

namespace gw::test {
namespace {

sockaddr_in at(std::string_view text)
{
    return sock_aton(text).value();
}

std::string route_line(const char* name, const char* net, const char* gateway, int metric,
                       const char* mask)
{
    return format("%s\t%08X\t%08X\t000B\t0\t0\t%d\t%08X\t0\t0\t0\n", name, at(net).sin_addr.s_addr,
                  at(gateway).sin_addr.s_addr, metric, at(mask).sin_addr.s_addr);
}

TEST(routes, the_longest_prefix_wins_and_then_the_lowest_metric_in_any_order)
{
    std::vector<std::string> lines = {
        route_line("default", "0.0.0.0", "10.0.0.1", 0, "0.0.0.0"),
        route_line("wide", "192.168.0.0", "0.0.0.0", 0, "255.255.0.0"),
        route_line("dear", "192.168.1.0", "0.0.0.0", 20, "255.255.255.0"),
        route_line("narrow", "192.168.1.0", "10.0.0.9", 3, "255.255.255.0"),
    };
    std::sort(lines.begin(), lines.end());
    do {
        const std::string table =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n" + lines[0] +
            lines[1] + "damaged\n" + lines[2] + lines[3];
        EXPECT_EQ(route_lookup(table, at("192.168.1.7").sin_addr), "narrow");
        EXPECT_EQ(route_lookup(table, at("192.168.2.7").sin_addr), "wide");
        EXPECT_EQ(route_lookup(table, at("198.51.100.1").sin_addr), "default");
    } while (std::next_permutation(lines.begin(), lines.end()));
}

TEST(routes, loopback_needs_no_route)
{
    REQUIRE_PRIVATE_NETWORK();
    const unique_fd sock = udp_bind(at("0.0.0.0:6000"));
    const auto interface = ifi_select(sock.get(), at("127.9.9.9"));
    ASSERT_TRUE(interface);
    EXPECT_EQ(interface->name, "lo");
    EXPECT_EQ(sock_ntop_host(interface->address), "127.0.0.1:6000");
    EXPECT_FALSE(ifi_select(sock.get(), at("192.0.2.1")));
    EXPECT_FALSE(getsockifaddr(sock.get()));
}

// The test's own network, with a tap interface on 192.0.2.0/24 that leads nowhere.
struct interfaces : testing::Test {
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        sock = udp_bind(at("0.0.0.0:6000"));
        tap.reset(::open("/dev/net/tun", O_RDWR));
        ifreq request = about("lan");
        request.ifr_flags = IFF_TAP;
        if (::ioctl(tap.get(), TUNSETIFF, &request) < 0)
            GTEST_SKIP() << "tap interfaces are not allowed here";
        request.ifr_flags = IFF_UP | IFF_MULTICAST;
        ASSERT_EQ(::ioctl(sock.get(), SIOCSIFFLAGS, &request), 0);
        add_address("lan", "192.0.2.5");
    }

    static ifreq about(std::string_view name)
    {
        ifreq request{};
        name.copy(request.ifr_name, IFNAMSIZ - 1);
        return request;
    }

    void add_address(std::string_view name, std::string_view text) const
    {
        ifreq request = about(name);
        const sockaddr_in address = at(text);
        std::memcpy(&request.ifr_addr, &address, sizeof address);
        ASSERT_EQ(::ioctl(sock.get(), SIOCSIFADDR, &request), 0);
    }

    unique_fd sock;
    unique_fd tap;
};

TEST_F(interfaces, the_list_follows_the_options_and_the_sockets_address)
{
    for (int i = 1; i <= 120; ++i)
        add_address(format("lan:%d", i), format("198.51.100.%d", i));
    EXPECT_EQ(get_ifi_info(sock.get(), ifi_aliases | ifi_loopback).size(), 122U);
    EXPECT_EQ(get_ifi_info(udp_bind(at("198.51.100.7")).get(), ifi_aliases).at(0).name, "lan:7");

    const auto list = get_ifi_info(sock.get(), ifi_netmask | ifi_broadcast | ifi_destination);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(sock_ntop_host(list[0].address), "192.0.2.5:6000");
    EXPECT_EQ(sock_ntop_host(list[0].netmask.value()), "255.255.255.0:6000");
    EXPECT_EQ(sock_ntop_host(list[0].broadcast.value()), "192.0.2.255:6000");
    EXPECT_FALSE(list[0].destination);
}

TEST_F(interfaces, the_address_to_announce_is_the_bound_the_named_or_the_routed_one)
{
    const auto announced = [](const unique_fd& s) {
        return sock_ntop_host(getsockifaddr(s.get(), at("192.0.2.77")).value_or(sockaddr_in{}));
    };
    EXPECT_EQ(announced(sock), "192.0.2.5:6000");
    ::setenv("USE_INTERFACE", "lo", 1);
    EXPECT_EQ(announced(sock), "127.0.0.1:6000");
    EXPECT_EQ(announced(udp_bind(at("127.0.0.2:6002"))), "127.0.0.2:6002");
    ::setenv("USE_INTERFACE", "missing", 1);
    EXPECT_EQ(announced(sock), "");
    ::unsetenv("USE_INTERFACE");
}

TEST_F(interfaces, a_broadcast_reaches_the_subnet)
{
    udp_peer listener{at("192.0.2.255:6004")};
    EXPECT_EQ(broadcast(sock.get(), bytes_of("all"), 0, 6004), 3);
    EXPECT_EQ(listener.receive(patience), "all");
}

TEST_F(interfaces, a_multicast_address_binds_the_wildcard_and_joins_the_group)
{
    // A join needs a route to the group.
    rtentry route{.rt_flags = RTF_UP};
    char device[] = "lan";
    route.rt_dev = device;
    route.rt_dst.sa_family = route.rt_genmask.sa_family = AF_INET;
    ASSERT_EQ(::ioctl(sock.get(), SIOCADDRT, &route), 0);

    const unique_fd member = udp_bind(at("239.1.2.3:5004"));
    ASSERT_TRUE(member);
    EXPECT_EQ(sock_ntop_host(*bound_address(member.get())), "0.0.0.0:5004");
    udp_peer{at("192.0.2.5")}.send(at("239.1.2.3:5004"), "group");
    EXPECT_EQ(wait_socket(member.get(), POLLIN, patience), POLLIN);
}

} // namespace
} // namespace gw::test
