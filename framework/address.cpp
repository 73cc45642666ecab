#include "framework/address.h"

#include "common/text.h"
#include "framework/log.h"

#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace gw {
inline namespace framework {
namespace {

constexpr size_t hostname_room = 255;

} // namespace

bool is_valid_addr(const sockaddr_in& address, socklen_t length)
{
    if (address.sin_family != AF_INET)
        return false;
    if (length != 0 && length < sizeof address) {
        LOGFAIL();
        return false;
    }
    return true;
}

int is_multicast_addr(const sockaddr_in& address, socklen_t length)
{
    if (!is_valid_addr(address, length))
        return -1;
    return IN_MULTICAST(host_of(address)) ? 1 : 0;
}

socklen_t socklen(const sockaddr_in& address)
{
    return sizeof address;
}

socklen_t socklen(const sockaddr_un& address)
{
    return sizeof address;
}

socklen_t socklen(const sockaddr_storage& address)
{
    return address.ss_family == AF_UNIX ? sizeof(sockaddr_un) : sizeof(sockaddr_in);
}

int getsockport(const sockaddr_in& address)
{
    return is_valid_addr(address) ? port_of(address) : -1;
}

int setsockport(sockaddr_in& address, uint16_t port)
{
    if (!is_valid_addr(address))
        return -1;
    address.sin_port = htons(port);
    return port;
}

int sockcmp(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family != b.sin_family ? -1 : std::memcmp(&a, &b, socklen(a));
}

int sockcmp(const sockaddr_storage& a, const sockaddr_storage& b)
{
    return a.ss_family != b.ss_family ? -1 : std::memcmp(&a, &b, socklen(a));
}

int sockcpy(sockaddr_in& destination, const sockaddr_in& source)
{
    return sockncpy(destination, sizeof destination, source, 0);
}

int sockcpy(sockaddr_storage& destination, const sockaddr_storage& source)
{
    if (source.ss_family != AF_INET)
        return -1;
    std::memmove(&destination, &source, socklen(source));
    return static_cast<int>(socklen(source));
}

int sockncpy(sockaddr_in& destination, socklen_t room, const sockaddr_in& source, socklen_t length)
{
    if (!is_valid_addr(source, length) || room < socklen(source))
        return -1;
    destination = source;
    return static_cast<int>(socklen(source));
}

std::string sock_ntop_host(const sockaddr_in& address)
{
    if (!is_valid_addr(address))
        return {};
    return port_of(address) != 0 ? endpoint_text(address) : host_text(address.sin_addr);
}

std::optional<sockaddr_in> sock_aton(std::string_view text)
{
    if (text.starts_with(' ') || text.starts_with('\t'))
        text.remove_prefix(1);
    return parse_dotted_endpoint(text, 0);
}

std::optional<std::string> get_hostname()
{
    char name[hostname_room] = {};
    if (::gethostname(name, sizeof name - 1) < 0) {
        LOGSYSERR();
        return std::nullopt;
    }
    return name;
}

std::optional<sockaddr_in> gethostaddr(std::string_view name)
{
    const auto wanted = name.empty() ? get_hostname() : std::string{name};
    const hostent* host = wanted ? ::gethostbyname(wanted->c_str()) : nullptr;
    if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) {
        LOGFAIL();
        return std::nullopt;
    }
    in_addr first{};
    std::memcpy(&first, host->h_addr_list[0], sizeof first);
    return make_address(first, 0);
}

} // namespace framework
} // namespace gw
