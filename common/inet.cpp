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

std::optional<uint32_t> parse_dotted(std::string_view text)
{
    const std::vector<std::string_view> pieces = split(text, '.');
    if (pieces.size() != sizeof(in_addr))
        return std::nullopt;
    uint32_t host = 0;
    for (const std::string_view piece : pieces) {
        const auto byte = parse_decimal<uint8_t>(piece);
        if (!byte)
            return std::nullopt;
        host = host << 8 | *byte;
    }
    return host;
}

std::optional<sockaddr_in> parse_dotted_endpoint(std::string_view text, uint16_t default_port)
{
    const size_t colon = text.find(':');
    const auto host = parse_dotted(text.substr(0, colon));
    const auto port = colon == std::string_view::npos
                          ? default_port
                          : parse_decimal<uint16_t>(text.substr(colon + 1));
    if (!host || !port)
        return std::nullopt;
    return make_address(*host, *port);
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
