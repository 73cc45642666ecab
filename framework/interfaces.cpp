#include "framework/interfaces.h"

#include "common/text.h"
#include "framework/log.h"
#include "framework/sockets.h"
#include "platform/interfaces.h"
#include "platform/root.h"

#include <net/if.h>
#include <sys/ioctl.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gw {
inline namespace framework {
namespace {

constexpr const char* route_table_path = "/proc/net/route";

struct route {
    std::string interface;
    uint32_t destination; // both in network order
    uint32_t mask;
    uint32_t metric;
};

sockaddr_in address_in(const ifreq& request)
{
    sockaddr_in address{};
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    return address;
}

std::optional<ifi_info> describe(int sock, const ifreq& entry, uint16_t port, int options)
{
    const auto flags = platform::interface_flags(sock, entry);
    if (!flags) {
        LOGSYSERR();
        return std::nullopt;
    }
    if (!(*flags & IFF_UP) || ((*flags & IFF_LOOPBACK) && !(options & ifi_loopback)))
        return std::nullopt;

    const auto fetch = [&](bool wanted, unsigned long what) -> std::optional<sockaddr_in> {
        const auto address = wanted ? platform::interface_fact(sock, entry, what) : std::nullopt;
        return address ? std::optional{make_address(*address, port)} : std::nullopt;
    };
    return ifi_info{
        .name = entry.ifr_name,
        .flags = *flags,
        .address = make_address(address_in(entry).sin_addr, port),
        .netmask = fetch(options & ifi_netmask, SIOCGIFNETMASK),
        .broadcast = fetch((options & ifi_broadcast) && (*flags & IFF_BROADCAST), SIOCGIFBRDADDR),
        .destination =
            fetch((options & ifi_destination) && (*flags & IFF_POINTOPOINT), SIOCGIFDSTADDR),
    };
}

// None for the heading.
std::optional<route> parse_route(std::string_view line)
{
    char name[IFNAMSIZ];
    route r{};
    if (std::sscanf(std::string{line}.c_str(), "%15s %x %*x %*x %*d %*d %u %x", name,
                    &r.destination, &r.metric, &r.mask) != 4)
        return std::nullopt;
    r.interface = name;
    return r;
}

bool is_better(const route& a, const route& b)
{
    const int longer = std::popcount(a.mask) - std::popcount(b.mask);
    return longer != 0 ? longer > 0 : a.metric < b.metric;
}

std::optional<std::string> interface_toward(in_addr destination)
{
    // The route table never lists loopback.
    if (is_loopback(destination))
        return "lo";
    const auto routes = platform::read_file(route_table_path);
    if (!routes) {
        DLOG("open %s: %m\n", route_table_path);
        return std::nullopt;
    }
    return route_lookup(*routes, destination);
}

std::optional<sockaddr_in> named_interface_address(std::string_view name, const sockaddr_in& own)
{
    const auto address = getifaddr(name);
    if (!address)
        return std::nullopt;
    if (port_of(own) != 0)
        DLOG("port=%d", port_of(own));
    else
        DLOG("cannot get sockport: %s", sock_ntop_host(own).c_str());
    return make_address(address->sin_addr, port_of(own));
}

} // namespace

std::vector<ifi_info> get_ifi_info(int sock, int options)
{
    const auto own = bound_address(sock);
    if (!own)
        return {};
    const auto entries = platform::interface_list(sock);
    if (!entries) {
        LOGSYSERR();
        return {};
    }
    std::vector<ifi_info> interfaces;
    for (const ifreq& entry : *entries) {
        const sockaddr_in address = address_in(entry);
        const bool matches = host_of(*own) == INADDR_ANY || host_of(*own) == host_of(address);
        if (!is_valid_addr(address) || !matches ||
            (contains(entry.ifr_name, ":") && !(options & ifi_aliases)))
            continue;
        if (auto interface = describe(sock, entry, port_of(*own), options))
            interfaces.push_back(std::move(*interface));
    }
    return interfaces;
}

void free_ifi_info(std::vector<ifi_info>& interfaces)
{
    interfaces.clear();
}

std::optional<ifi_info> ifi_select(int sock, const sockaddr_in& destination)
{
    if (is_valid_addr(destination)) {
        const auto name = interface_toward(destination.sin_addr);
        for (const ifi_info& interface : get_ifi_info(sock, ifi_loopback)) {
            if (interface.name == name)
                return ifi_info{.name = interface.name, .address = interface.address};
        }
    }
    LOGFAIL();
    return std::nullopt;
}

std::optional<std::string> route_lookup(std::string_view routes, in_addr destination)
{
    std::optional<route> best;
    for (const std::string_view line : split(routes, '\n')) {
        const auto r = parse_route(line);
        if (r && (destination.s_addr & r->mask) == r->destination &&
            (!best || is_better(*r, *best)))
            best = r;
    }
    if (!best) {
        DLOG("no matching route!");
        return std::nullopt;
    }
    return best->interface;
}

std::optional<sockaddr_in> getifaddr(std::string_view name)
{
    const unique_fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!sock) {
        LOGSYSERR();
        return std::nullopt;
    }
    ifreq request{};
    errno = ENODEV; // for a name that is too long to be one
    if (name.copy(request.ifr_name, IFNAMSIZ) == IFNAMSIZ ||
        ::ioctl(sock.get(), SIOCGIFADDR, &request) < 0) {
        DLOG("Bad device name: %s (%m)", std::string{name}.c_str());
        return std::nullopt;
    }
    return address_in(request);
}

std::optional<sockaddr_in> getsockifaddr(int sock, const sockaddr_in& peer)
{
    const auto own = bound_address(sock);
    if (!own || host_of(*own) != INADDR_ANY)
        return own;
    if (const char* name = std::getenv("USE_INTERFACE"); name && *name)
        return named_interface_address(name, *own);

    // Only the default route matches the wildcard address.
    const auto interface =
        ifi_select(sock, is_valid_addr(peer) ? peer : make_address(INADDR_ANY, 0));
    return interface ? std::optional{interface->address} : std::nullopt;
}

} // namespace framework
} // namespace gw
