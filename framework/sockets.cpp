#include "framework/sockets.h"

#include "framework/interfaces.h"
#include "framework/log.h"
#include "platform/root.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace gw {
inline namespace framework {
namespace {

constexpr int linger_seconds = 5;
constexpr int tcp_backlog = 8;
constexpr int unix_backlog = 1;
constexpr int random_port_attempts = 100;
constexpr uint16_t lowest_random_port = 5000;

// The socket after a step that succeeded; otherwise -1, logged in the name of the step's function.
int checked(int sock, bool succeeded, const char* function, const char* file, int line)
{
    if (succeeded)
        return sock;
    logsyserr(0, function, file, line);
    return -1;
}

bool require_ipv4(const sockaddr_in& address)
{
    if (is_valid_addr(address))
        return true;
    LOGFAIL();
    errno = EAFNOSUPPORT;
    return false;
}

unique_fd new_socket(int family, int type)
{
    unique_fd sock{::socket(family, type | SOCK_CLOEXEC, 0)};
    if (!sock)
        LOGSYSERR();
    return sock;
}

// A new socket that `set_up` has succeeded on.
template <typename Address>
unique_fd open_socket(int family, int type, int (*set_up)(int, Address),
                      std::type_identity_t<Address> address)
{
    unique_fd sock = new_socket(family, type);
    if (sock && set_up(sock.get(), address) < 0)
        sock.reset();
    return sock;
}

bool set_linger(int sock)
{
    const linger value{.l_onoff = 1, .l_linger = linger_seconds};
    return ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

template <typename Address>
bool bind_to(int sock, const Address& address)
{
    return ::bind(sock, as_sockaddr(address), sizeof address) == 0;
}

bool connect_to(int sock, const sockaddr_in& address)
{
    return ::connect(sock, as_sockaddr(address), sizeof address) == 0;
}

bool bind_multicast(int sock, const sockaddr_in& group)
{
    const ip_mreq request{.imr_multiaddr = group.sin_addr, .imr_interface = {htonl(INADDR_ANY)}};
    return bind_to(sock, make_address(INADDR_ANY, port_of(group))) &&
           ::setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool bind_random_port(int sock, in_addr host)
{
    for (int attempt = 0; attempt < random_port_attempts; ++attempt) {
        auto port = static_cast<uint16_t>(::random());
        if (port < lowest_random_port)
            port += lowest_random_port;
        if (bind_to(sock, make_address(host, port)))
            return true;
        if (errno != EADDRINUSE && errno != EINVAL)
            break;
    }
    return false;
}

bool bind_datagram(int sock, const sockaddr_in& address)
{
    // With SO_REUSEADDR a port in use would bind, and two sockets would split its datagrams.
    const bool port_given = port_of(address) != 0;
    if (set_socket_flag(sock, SO_REUSEADDR, port_given) < 0)
        return false;
    if (is_multicast_addr(address) == 1)
        return bind_multicast(sock, address);
    return port_given ? bind_to(sock, address) : bind_random_port(sock, address.sin_addr);
}

} // namespace

unique_fd tcp_connect(const sockaddr_in& address)
{
    unique_fd sock = new_socket(AF_INET, SOCK_STREAM);
    if (sock && tcp_connect(sock.get(), address) < 0) {
        DLOG("close %d", sock.get());
        sock.reset();
    }
    return sock;
}

int tcp_connect(int sock, const sockaddr_in& address)
{
    if (!require_ipv4(address))
        return -1;
    return checked(sock, set_linger(sock) && connect_to(sock, address), LOG_HERE);
}

unique_fd tcp_bind(const sockaddr_in& address)
{
    return open_socket<const sockaddr_in&>(AF_INET, SOCK_STREAM, tcp_bind, address);
}

int tcp_bind(int sock, const sockaddr_in& address)
{
    if (!require_ipv4(address))
        return -1;
    const bool bound = set_socket_flag(sock, SO_REUSEADDR, true) == 0 && bind_to(sock, address);
    return checked(sock, bound, LOG_HERE);
}

unique_fd tcp_listen(const sockaddr_in& address)
{
    return open_socket<const sockaddr_in&>(AF_INET, SOCK_STREAM, tcp_listen, address);
}

int tcp_listen(int sock, const sockaddr_in& address)
{
    if (tcp_bind(sock, address) < 0)
        return -1;
    return checked(sock, set_linger(sock) && ::listen(sock, tcp_backlog) == 0, LOG_HERE);
}

unique_fd udp_connect(const sockaddr_in& address)
{
    return open_socket<const sockaddr_in&>(AF_INET, SOCK_DGRAM, udp_connect, address);
}

int udp_connect(int sock, const sockaddr_in& address)
{
    return require_ipv4(address) ? checked(sock, connect_to(sock, address), LOG_HERE) : -1;
}

unique_fd udp_bind(const sockaddr_in& address)
{
    return open_socket<const sockaddr_in&>(AF_INET, SOCK_DGRAM, udp_bind, address);
}

int udp_bind(int sock, const sockaddr_in& address)
{
    return require_ipv4(address) ? checked(sock, bind_datagram(sock, address), LOG_HERE) : -1;
}

unique_fd unix_listen(std::string_view path)
{
    return open_socket<std::string_view>(AF_UNIX, SOCK_STREAM, unix_listen, path);
}

int unix_listen(int sock, std::string_view path)
{
    const sockaddr_un address = platform::unix_address(path);
    ::unlink(address.sun_path);
    return checked(sock, bind_to(sock, address) && ::listen(sock, unix_backlog) == 0, LOG_HERE);
}

unique_fd unix_connect(std::string_view path)
{
    return open_socket<std::string_view>(AF_UNIX, SOCK_STREAM, unix_connect, path);
}

int unix_connect(int sock, std::string_view path)
{
    const sockaddr_un address = platform::unix_address(path);
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path));
    return checked(sock, ::connect(sock, as_sockaddr(address), length) == 0, LOG_HERE);
}

int wait_socket(int fd, int events, std::chrono::milliseconds timeout)
{
    pollfd entry{.fd = fd, .events = static_cast<short>(events)};
    const int ready = platform::poll({&entry, 1}, timeout);
    if (ready < 0)
        LOGSYSERR();
    return ready > 0 ? entry.revents : ready;
}

int set_socket_flag(int sock, int option, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(sock, SOL_SOCKET, option, &value, sizeof value);
}

int getsockerr(int sock)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
        LOGSYSERR();
        return -1;
    }
    return error;
}

std::optional<sockaddr_in> bound_address(int sock)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock, as_sockaddr(address), &length) < 0) {
        LOGSYSERR();
        return std::nullopt;
    }
    return require_ipv4(address) ? std::optional{address} : std::nullopt;
}

int broadcast(int sock, byte_view data, int flags, uint16_t port)
{
    if (checked(sock, set_socket_flag(sock, SO_BROADCAST, true) == 0, LOG_HERE) < 0)
        return -1;
    ssize_t sent = -1;
    for (const ifi_info& interface : get_ifi_info(sock, ifi_broadcast)) {
        if (!interface.broadcast)
            continue;
        const sockaddr_in to = make_address(interface.broadcast->sin_addr, port);
        sent = ::sendto(sock, data.data(), data.size(), flags, as_sockaddr(to), sizeof to);
        if (sent < 0) {
            LOGSYSERR();
            break;
        }
    }
    return static_cast<int>(sent);
}

} // namespace framework
} // namespace gw
