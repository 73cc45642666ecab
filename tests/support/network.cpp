#include "tests/support/network.h"

#include "common/text.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <fstream>
#include <random>

namespace gw::test {
namespace {

bool private_network = false;

// What `unshare -rn` does for a user who is not root.
bool unshare_as_user()
{
    const std::string uid_map = format("0 %u 1", ::getuid());
    const std::string gid_map = format("0 %u 1", ::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0)
        return false;
    std::ofstream{"/proc/self/setgroups"} << "deny";
    std::ofstream{"/proc/self/uid_map"} << uid_map;
    std::ofstream{"/proc/self/gid_map"} << gid_map;
    return true;
}

bool can_bind(int type, uint16_t port)
{
    const unique_fd probe{::socket(AF_INET, type, 0)};
    const sockaddr_in address = make_address(INADDR_ANY, port);
    return ::bind(probe.get(), as_sockaddr(address), sizeof address) == 0;
}

} // namespace

void enter_private_network()
{
    private_network = ::unshare(CLONE_NEWNET) == 0 || unshare_as_user();
    if (!private_network)
        return;
    ifreq request{};
    std::string_view{"lo"}.copy(request.ifr_name, IFNAMSIZ);
    request.ifr_flags = IFF_UP;
    const unique_fd sock{::socket(AF_INET, SOCK_DGRAM, 0)};
    if (::ioctl(sock.get(), SIOCSIFFLAGS, &request) < 0)
        std::abort();
}

bool has_private_network()
{
    return private_network;
}

uint16_t free_port()
{
    // Below the kernel's own range, and ten apart because some peers also take the next ports.
    static auto next = static_cast<uint16_t>(10000 + std::random_device{}() % 2000 * 10);
    do {
        next += 10;
    } while (!can_bind(SOCK_DGRAM, next) || !can_bind(SOCK_STREAM, next));
    return next;
}

udp_peer::udp_peer(const sockaddr_in& local)
    : socket_{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)}, address_{local}
{
    socklen_t length = sizeof address_;
    if (::bind(fd(), as_sockaddr(local), sizeof local) < 0 ||
        ::getsockname(fd(), as_sockaddr(address_), &length) < 0) {
        ::perror("udp_peer");
        std::abort();
    }
}

void udp_peer::send(const sockaddr_in& to, std::string_view datagram) const
{
    ::sendto(fd(), datagram.data(), datagram.size(), 0, as_sockaddr(to), sizeof to);
}

std::optional<std::string> udp_peer::receive(std::chrono::milliseconds limit)
{
    pollfd entry{.fd = fd(), .events = POLLIN};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    char datagram[65536];
    socklen_t length = sizeof sender_;
    const ssize_t n = ::recvfrom(fd(), datagram, sizeof datagram, 0, as_sockaddr(sender_), &length);
    if (n < 0)
        return std::nullopt;
    return std::string(datagram, static_cast<size_t>(n));
}

} // namespace gw::test
