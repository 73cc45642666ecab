#include "common/inet.h"

#include "common/text.h"

#include <arpa/inet.h>

namespace gw {

std::optional<in_addr> parse_ipv4(std::string_view text)
{
    in_addr host{};
    if (::inet_pton(AF_INET, std::string{text}.c_str(), &host) != 1)
        return std::nullopt;
    return host;
}

std::string host_text(in_addr host)
{
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &host, text, sizeof text);
}

std::string endpoint_text(const sockaddr_in& address)
{
    return format("%s:%d", host_text(address.sin_addr).c_str(), port_of(address));
}

} // namespace gw
