// Finding a relay or STUN server that a setting names as "host" or "host:port".
#pragma once

#include "common/text.h"
#include "framework/address.h"

namespace gw::vox {

struct server_name {
    std::string host;
    uint16_t port;
};

inline server_name split_server_name(std::string_view text, uint16_t default_port)
{
    const size_t colon = text.find(':');
    if (colon == text.npos)
        return {std::string{text}, default_port};
    return {std::string{text.substr(0, colon)},
            static_cast<uint16_t>(leading_int(text.substr(colon + 1)))};
}

// Blocks while a name is looked up, which is tried `tries` times.
inline std::optional<sockaddr_in> resolve_server(const server_name& name, int tries)
{
    if (const std::optional<in_addr> dotted = parse_ipv4(name.host))
        return make_address(*dotted, name.port);
    for (; tries > 0 && !name.host.empty(); --tries) {
        if (const std::optional<sockaddr_in> found = gethostaddr(name.host))
            return make_address(found->sin_addr, name.port);
    }
    return std::nullopt;
}

} // namespace gw::vox
