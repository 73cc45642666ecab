// SIP messages as they go on the wire, and into the log.
#pragma once

#include "sigagent/sipstack/osip.h"

#include <optional>

namespace gw::sigagent {

// None when the message has no From or To, or cannot be printed. The message keeps the text, and
// gives it again until it is changed or asked for without its routes.
std::optional<std::string> osip_message_to_str_route(osip_message_t& message, bool without_routes);
std::optional<std::string> osip_message_to_str(osip_message_t& message);

// The same for a message whose body is the four binary bytes of a telephone event.
std::optional<std::string> osip_message_to_str2_route(osip_message_t& message, bool without_routes);
std::optional<std::string> osip_message_to_str2(osip_message_t& message);

// These take exactly the bytes given, zeros included, and leave the Content-Length alone.
int osip_body_parse2(osip_body_t& body, std::string_view data);
int osip_message_set_body2(osip_message_t& message, std::string_view data);

// The URI parameter of the Contact that we register, whose value is a secret.
inline constexpr char binding_key_parameter[] = "bindkey";

// A message or body as the log may show it: without passwords, keys and control characters.
std::string sip_loggable(std::string_view text);

} // namespace gw::sigagent
