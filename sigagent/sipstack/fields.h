// Reading and setting the fields of a SIP message. A field that is absent reads as empty, so
// nothing that a peer leaves out can be followed through a null pointer.
#pragma once

#include "sigagent/sipstack/osip.h"

#include <optional>

namespace gw::sigagent {

// The method of a request; empty for a response.
std::string_view method_of(const osip_message_t& message);

std::string user_of(const osip_uri_t* uri);
std::string user_of(const osip_from_t* address);
std::string host_of(const osip_uri_t* uri);
std::string tag_of(const osip_from_t* address);

// The value of a URI or header parameter: empty when it has none, and none when it is absent.
std::optional<std::string> parameter(const osip_list_t& parameters, std::string_view name);

// The first of the headers that the library keeps by name, whatever its case.
std::optional<std::string> header_value(const osip_message_t& message, std::string_view name);

// Type and subtype without regard to case and parameters: has_content_type(m, "application/sdp").
bool has_content_type(const osip_message_t& message, std::string_view type);

std::optional<std::string_view> first_body(const osip_message_t& message);

// None unless the body is multipart; empty when its boundary is missing.
std::optional<std::string> multipart_boundary(const osip_message_t& message);

// Adds the parameter, or gives the first of that name the value.
void set_parameter(osip_list_t& parameters, std::string_view name, std::string_view value);
void remove_parameters(osip_list_t& parameters, std::string_view name);

// Adds the tag, or replaces the one that is there.
void set_tag(osip_from_t& address, std::string_view tag);

void add_header(osip_message_t& message, const char* name, const std::string& value);
// Ahead of the other headers that are no fields of their own, such as Max-Forwards and User-Agent,
// which are printed in the order they were added.
void add_header_first(osip_message_t& message, const char* name, const std::string& value);

// Attaches the body with its Content-Length, and sets the Content-Type when one is given.
void set_body(osip_message_t& message, const char* content_type, std::string_view body);

} // namespace gw::sigagent
