// Addresses as the agent's settings write them: a host, with or without a colon and a port.
#pragma once

#include "common/inet.h"

namespace gw::sigagent {

inline constexpr uint16_t sip_default_port = 5060;

struct host_port {
    std::string host;
    uint16_t port = sip_default_port;
};

// Splits at the first ':'. The port is taken modulo 65536.
host_port split_host_port(std::string_view text, uint16_t default_port = sip_default_port);

// None unless the host is a dotted address; no name is looked up.
std::optional<sockaddr_in> parse_sockaddr_in(std::string_view text);

} // namespace gw::sigagent
