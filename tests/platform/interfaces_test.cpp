#include "platform/interfaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

in_addr ipv4(const char* text)
{
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    return address;
}

platform::ipv4_network network(const char* address, const char* netmask)
{
    return {ipv4(address), ipv4(netmask)};
}

// An interface without a netmask, as a tunnel may be, holds its own address and no other.
TEST(interfaces, a_host_is_on_a_network_within_its_netmask)
{
    const std::vector<platform::ipv4_network> networks = {
        network("10.77.0.1", "255.255.255.0"),
        network("192.0.2.5", "0.0.0.0"),
        network("198.51.100.9", "255.255.255.255"),
    };
    const std::pair<const char*, bool> hosts[] = {
        {"10.77.0.200", true},   {"10.77.1.1", false},   {"192.0.2.5", true},
        {"192.0.2.6", false},    {"203.0.113.7", false}, {"198.51.100.9", true},
        {"198.51.100.8", false},
    };
    for (const auto& [host, inside] : hosts)
        EXPECT_EQ(platform::on_network(networks, ipv4(host)), inside) << host;
}

} // namespace
} // namespace gw::test
