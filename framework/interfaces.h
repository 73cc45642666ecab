// The host's IPv4 interfaces, and the choice of the one that leads to a destination.
#pragma once

#include "common/inet.h"

#include <vector>

namespace gw {
inline namespace framework {

// Every address carries the port of the socket that was asked about.
struct ifi_info {
    std::string name;
    uint16_t flags = 0;
    sockaddr_in address{};
    std::optional<sockaddr_in> netmask;
    std::optional<sockaddr_in> broadcast;
    std::optional<sockaddr_in> destination;
};

// Options of get_ifi_info, or-ed together.
inline constexpr int ifi_aliases = 1;
inline constexpr int ifi_loopback = 2;
inline constexpr int ifi_broadcast = 4;
inline constexpr int ifi_destination = 8;
inline constexpr int ifi_netmask = 16;

// The interfaces that are up and have the socket's address (any, for the wildcard address). Empty
// on failure.
std::vector<ifi_info> get_ifi_info(int sock, int options);
void free_ifi_info(std::vector<ifi_info>& interfaces);

// Name and address of the socket's interface that routes to `destination`.
std::optional<ifi_info> ifi_select(int sock, const sockaddr_in& destination);

// The interface that a text in the form of /proc/net/route gives for `destination`: the longest
// prefix wins, then the lowest metric.
std::optional<std::string> route_lookup(std::string_view routes, in_addr destination);

std::optional<sockaddr_in> getifaddr(std::string_view name);

// The address to announce for a socket: its own, or that of the interface in USE_INTERFACE, or that
// of the interface toward `peer` (of the default route, for an invalid `peer`).
std::optional<sockaddr_in> getsockifaddr(int sock, const sockaddr_in& peer = {});

} // namespace framework
} // namespace gw
