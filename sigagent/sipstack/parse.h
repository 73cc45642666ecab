// SIP messages from the wire.
#pragma once

#include "sigagent/sipstack/osip.h"

namespace gw::sigagent {

// -1 when the start line or a header does not parse. A body that does not parse is left out.
int osip_message_parse(osip_message_t& message, std::string_view text);

// The strict form: a body must parse, and unless it is SDP it needs a Content-Length.
int osip_message_parse2(osip_message_t& message, std::string_view text);

// A Via with a host, From and To with a URI, a Call-ID and a CSeq; and in a request, a URI.
bool has_mandatory_headers(const osip_message_t& message);

// The stack's event for a received datagram. Null unless it is SIP with the mandatory headers.
event_ptr osip_parse(std::string_view datagram);

} // namespace gw::sigagent
