// The IPv4 addresses of the host's interfaces, as the kernel's interface requests report them.
#pragma once

#include <net/if.h>
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace gw::platform {

// One entry for each address of each interface, up or not; an alias ("eth0:1") has its own. None,
// with errno set, when the kernel cannot be asked.
std::optional<std::vector<ifreq>> interface_list(int sock);

// The IFF_* flags of the entry's interface; none, with errno set, on failure.
std::optional<uint16_t> interface_flags(int sock, const ifreq& entry);

// A further address of the entry's interface: `request` is SIOCGIFNETMASK, SIOCGIFBRDADDR or
// SIOCGIFDSTADDR. The entry's own address goes with it, to tell the addresses of one interface
// apart.
std::optional<in_addr> interface_fact(int sock, const ifreq& entry, unsigned long request);

struct ipv4_network {
    in_addr address;
    in_addr netmask;
};

// The address and netmask of each interface that is up, loopback and aliases included. Empty on
// failure.
std::vector<ipv4_network> local_networks();

// Whether `host` is on one of the networks.
bool on_network(const std::vector<ipv4_network>& networks, in_addr host);

} // namespace gw::platform
