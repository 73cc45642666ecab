// IPv4 socket addresses as values.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// Host and port in host order.
inline sockaddr_in make_address(uint32_t host, uint16_t port)
{
    return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(host)}};
}

inline sockaddr_in make_address(in_addr host, uint16_t port)
{
    return make_address(ntohl(host.s_addr), port);
}

inline uint32_t host_of(const sockaddr_in& address)
{
    return ntohl(address.sin_addr.s_addr);
}

inline uint16_t port_of(const sockaddr_in& address)
{
    return ntohs(address.sin_port);
}

inline bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

inline bool is_loopback(in_addr host)
{
    return ntohl(host.s_addr) >> 24 == IN_LOOPBACKNET;
}

// Four decimal numbers and nothing else.
std::optional<in_addr> parse_ipv4(std::string_view text);

// The same in host order, but with the leading zeros that people type into settings.
std::optional<uint32_t> parse_dotted(std::string_view text);
// Such an address, and a decimal port when a colon follows; `default_port` without one.
std::optional<sockaddr_in> parse_dotted_endpoint(std::string_view text, uint16_t default_port);

// "10.0.0.1"
std::string host_text(in_addr host);

// "10.0.0.1:5060"
std::string endpoint_text(const sockaddr_in& address);

// The cast that the socket calls ask for, for a sockaddr_in or sockaddr_un.
template <typename Address>
const sockaddr* as_sockaddr(const Address& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

template <typename Address>
sockaddr* as_sockaddr(Address& address)
{
    return reinterpret_cast<sockaddr*>(&address);
}

} // namespace gw
