#include "sigagent/sipstack/fields.h"

#include "common/text.h"

namespace gw::sigagent {
namespace {

osip_generic_param_t* find_parameter(const osip_list_t& parameters, std::string_view name)
{
    for (auto* candidate : osip_items<osip_generic_param_t>(parameters)) {
        if (iequals(or_empty(candidate->gname), name))
            return candidate;
    }
    return nullptr;
}

} // namespace

std::string_view method_of(const osip_message_t& message)
{
    return or_empty(message.sip_method);
}

std::string user_of(const osip_uri_t* uri)
{
    return uri ? or_empty(uri->username) : "";
}

std::string user_of(const osip_from_t* address)
{
    return address ? user_of(address->url) : "";
}

std::string host_of(const osip_uri_t* uri)
{
    return uri ? or_empty(uri->host) : "";
}

std::string tag_of(const osip_from_t* address)
{
    return address ? parameter(address->gen_params, "tag").value_or("") : "";
}

std::optional<std::string> parameter(const osip_list_t& parameters, std::string_view name)
{
    if (const auto* found = find_parameter(parameters, name))
        return or_empty(found->gvalue);
    return std::nullopt;
}

std::optional<std::string> header_value(const osip_message_t& message, std::string_view name)
{
    for (const auto* header : osip_items<osip_header_t>(message.headers)) {
        if (iequals(or_empty(header->hname), name))
            return or_empty(header->hvalue);
    }
    return std::nullopt;
}

bool has_content_type(const osip_message_t& message, std::string_view type)
{
    const osip_content_type_t* given = message.content_type;
    return given && iequals(format("%s/%s", or_empty(given->type), or_empty(given->subtype)), type);
}

std::optional<std::string_view> first_body(const osip_message_t& message)
{
    const auto* body = osip_item<osip_body_t>(message.bodies);
    if (!body || !body->body)
        return std::nullopt;
    return std::string_view{body->body, body->length};
}

std::optional<std::string> multipart_boundary(const osip_message_t& message)
{
    const osip_content_type_t* type = message.content_type;
    if (!type || !iequals(or_empty(type->type), "multipart"))
        return std::nullopt;
    std::string boundary = parameter(type->gen_params, "boundary").value_or("");
    std::erase(boundary, '"');
    return boundary;
}

void set_parameter(osip_list_t& parameters, std::string_view name, std::string_view value)
{
    if (auto* old = find_parameter(parameters, name))
        osip_replace(old->gvalue, value);
    else
        osip_generic_param_add(&parameters, osip_text(name), osip_text(value));
}

void remove_parameters(osip_list_t& parameters, std::string_view name)
{
    for (int position = 0; auto* candidate : osip_items<osip_generic_param_t>(parameters)) {
        if (iequals(or_empty(candidate->gname), name)) {
            osip_list_remove(&parameters, position);
            osip_generic_param_free(candidate);
        } else {
            ++position;
        }
    }
}

void set_tag(osip_from_t& address, std::string_view tag)
{
    set_parameter(address.gen_params, "tag", tag);
}

void add_header(osip_message_t& message, const char* name, const std::string& value)
{
    osip_message_set_header(&message, name, value.c_str());
}

void add_header_first(osip_message_t& message, const char* name, const std::string& value)
{
    const int count = osip_list_size(&message.headers);
    add_header(message, name, value);
    if (osip_list_size(&message.headers) != count + 1)
        return; // not added
    osip_header_t* added = osip_item<osip_header_t>(message.headers, count);
    osip_list_remove(&message.headers, count);
    osip_list_add(&message.headers, added, 0);
}

void set_body(osip_message_t& message, const char* content_type, std::string_view body)
{
    if (content_type) {
        osip_content_type_free(message.content_type);
        message.content_type = osip_read<osip_content_type_t>(content_type).release();
    }
    osip_content_length_free(message.content_length);
    message.content_length = nullptr;
    osip_message_set_content_length(&message, std::to_string(body.size()).c_str());
    if (!body.empty())
        osip_message_set_body(&message, body.data(), body.size());
}

} // namespace gw::sigagent
