// The top Via of a received request, and where the responses to it go: back to the address that
// the request came from, which is not always the one its sender knows as its own.
#pragma once

#include "sigagent/runtime/address.h"
#include "sigagent/sipstack/osip.h"

#include <optional>

namespace gw::sigagent {

// Writes the source into the top Via: "received" when the sent-by host is not that address (a name
// never is), and the port into an "rport" without a value (RFC 3261, 18.2.1; RFC 3581, 4). A
// "received" that the sender wrote itself is not kept.
void via_note_source(osip_message_t& request, const sockaddr_in& source);

// The "received" host, else the sent-by host; the "rport" port, else the sent-by port, else 5060
// (RFC 3261, 18.2.2; RFC 3581, 4). A "maddr" is not followed: this is no multicast agent, and
// anyone could aim our responses with it. None without a Via.
std::optional<host_port> response_destination(const osip_message_t& response);

} // namespace gw::sigagent
