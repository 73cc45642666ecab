// The agent's client of the relay tunnel, which carries SIP through a SOCKS5 server.
#pragma once

#include "common/inet.h"

namespace gw::sigagent {

struct rsock {};

// The UDP socket that carries the datagrams.
int relay_get_fd(const rsock& relay);
// Our public address at the relay.
std::optional<sockaddr_in> relay_getsockname(const rsock& relay);
int relay_keepalive(rsock& relay);

} // namespace gw::sigagent
