#include "sigagent/runtime/address.h"

#include "common/text.h"

namespace gw::sigagent {

host_port split_host_port(std::string_view text, uint16_t default_port)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return {std::string{text}, default_port};
    return {std::string{text.substr(0, colon)},
            static_cast<uint16_t>(leading_int(text.substr(colon + 1)))};
}

std::optional<sockaddr_in> parse_sockaddr_in(std::string_view text)
{
    const host_port parts = split_host_port(text);
    if (const auto host = parse_ipv4(parts.host))
        return make_address(*host, parts.port);
    return std::nullopt;
}

} // namespace gw::sigagent
