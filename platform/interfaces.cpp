#include "platform/interfaces.h"

#include "platform/unique_fd.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace gw::platform {
namespace {

constexpr size_t first_list_room = 100; // interfaces
constexpr size_t list_room_growth = 10;

in_addr address_in(const sockaddr& address)
{
    sockaddr_in inet{};
    std::memcpy(&inet, &address, sizeof inet);
    return inet.sin_addr;
}

} // namespace

// The kernel cuts the list without telling, so it is asked until more room brings no more entries.
std::optional<std::vector<ifreq>> interface_list(int sock)
{
    std::vector<ifreq> entries;
    int last_length = -1;
    for (size_t room = first_list_room;; room += list_room_growth) {
        entries.resize(room);
        ifconf request{.ifc_len = static_cast<int>(room * sizeof(ifreq))};
        request.ifc_req = entries.data();
        if (::ioctl(sock, SIOCGIFCONF, &request) < 0) {
            if (errno == EINVAL && room == first_list_room)
                continue;
            return std::nullopt;
        }
        if (request.ifc_len == std::exchange(last_length, request.ifc_len))
            break;
    }
    entries.resize(static_cast<size_t>(last_length) / sizeof(ifreq));
    return entries;
}

std::optional<uint16_t> interface_flags(int sock, const ifreq& entry)
{
    ifreq request = entry;
    if (::ioctl(sock, SIOCGIFFLAGS, &request) < 0)
        return std::nullopt;
    return static_cast<uint16_t>(request.ifr_flags);
}

std::optional<in_addr> interface_fact(int sock, const ifreq& entry, unsigned long request)
{
    ifreq answer = entry;
    if (::ioctl(sock, request, &answer) < 0)
        return std::nullopt;
    return address_in(answer.ifr_addr);
}

std::vector<ipv4_network> local_networks()
{
    const unique_fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    std::vector<ipv4_network> networks;
    const auto entries = sock ? interface_list(sock.get()) : std::nullopt;
    if (!entries)
        return networks;
    for (const ifreq& entry : *entries) {
        const auto flags = interface_flags(sock.get(), entry);
        const auto netmask = interface_fact(sock.get(), entry, SIOCGIFNETMASK);
        if (entry.ifr_addr.sa_family == AF_INET && flags && (*flags & IFF_UP) && netmask)
            networks.push_back({address_in(entry.ifr_addr), *netmask});
    }
    return networks;
}

bool on_network(const std::vector<ipv4_network>& networks, in_addr host)
{
    for (const ipv4_network& network : networks) {
        // A netmask of 0 (a tunnel may report one) would take in every host of the internet.
        const in_addr_t netmask =
            network.netmask.s_addr != 0 ? network.netmask.s_addr : ~in_addr_t{};
        if (((host.s_addr ^ network.address.s_addr) & netmask) == 0)
            return true;
    }
    return false;
}

} // namespace gw::platform
