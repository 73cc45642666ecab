#include "sigagent/sipstack/serialise.h"

#include "common/text.h"
#include "sigagent/sipstack/fields.h"

#include <cctype>

// The library prints each header, but their order is ours: it is the one that the peers know.

namespace gw::sigagent {
namespace {

constexpr size_t telephone_event_size = 4;

// The library's values of message_property.
constexpr int text_is_current = 1;

class head_writer {
public:
    std::optional<std::string> take()
    {
        return ok_ ? std::optional{std::move(text_)} : std::nullopt;
    }

    void start_line(const osip_message_t& message)
    {
        const char* version = message.sip_version ? message.sip_version : "SIP/2.0";
        if (MSG_IS_RESPONSE(&message)) {
            const char* reason = message.reason_phrase
                                     ? message.reason_phrase
                                     : osip_message_get_reason(message.status_code);
            text_ += format("%s %d %s\r\n", version, message.status_code, or_empty(reason));
            return;
        }
        const std::string uri = osip_print(message.req_uri);
        ok_ = ok_ && message.sip_method && !uri.empty();
        text_ += format("%s %s %s\r\n", or_empty(message.sip_method), uri.c_str(), version);
    }

    void address(const char* name, const osip_from_t* header)
    {
        // The Contact "*" is a display name without a URI.
        const bool star = !header->url && header->displayname && *header->displayname == '*';
        const std::string value = star ? "*" : osip_print(header);
        ok_ = ok_ && !value.empty();
        line(name, value);
    }

    void addresses(const char* name, const osip_list_t& headers)
    {
        for (const osip_from_t* header : osip_items<osip_from_t>(headers))
            address(name, header);
    }

    template <typename T>
    void one(const char* name, const T* header, int (*to_str)(const T*, char**))
    {
        if (!header)
            return;
        char* value = nullptr;
        if (to_str(header, &value) == OSIP_SUCCESS)
            line(name, or_empty(osip_ptr<char>{value}.get()));
        else
            ok_ = false;
    }

    template <typename T>
    void all(const char* name, const osip_list_t& headers, int (*to_str)(const T*, char**))
    {
        for (const T* header : osip_items<T>(headers))
            one(name, header, to_str);
    }

    // Those that the library keeps by name. It writes their first letter as a capital.
    void others(const osip_list_t& headers)
    {
        for (const osip_header_t* header : osip_items<osip_header_t>(headers)) {
            std::string name = or_empty(header->hname);
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            line(name, or_empty(header->hvalue));
        }
    }

private:
    void line(std::string_view name, std::string_view value)
    {
        text_.append(name).append(": ").append(value).append("\r\n");
    }

    std::string text_;
    bool ok_ = true;
};

// Everything before the Content-Length.
std::optional<std::string> print_head(const osip_message_t& message, bool without_routes)
{
    if (!message.from || !message.to)
        return std::nullopt;
    head_writer out;
    out.start_line(message);
    out.all("Via", message.vias, osip_via_to_str);
    out.addresses("Record-Route", message.record_routes);
    if (!without_routes)
        out.addresses("Route", message.routes);
    out.address("From", message.from);
    out.address("To", message.to);
    out.one("Call-ID", message.call_id, osip_call_id_to_str);
    out.one("CSeq", message.cseq, osip_cseq_to_str);
    out.addresses("Contact", message.contacts);
    out.all("Authorization", message.authorizations, osip_authorization_to_str);
    out.all("WWW-Authenticate", message.www_authenticates, osip_www_authenticate_to_str);
    out.all("Proxy-Authenticate", message.proxy_authenticates, osip_www_authenticate_to_str);
    out.all("Proxy-Authorization", message.proxy_authorizations, osip_authorization_to_str);
    out.others(message.headers);
    out.all("Allow", message.allows, osip_content_length_to_str);
    out.one("Content-Type", message.content_type, osip_content_type_to_str);
    out.all("Content-Encoding", message.content_encodings, osip_content_length_to_str);
    out.one("Mime-Version", message.mime_version, osip_content_length_to_str);
    out.all("Call-Info", message.call_infos, osip_call_info_to_str);
    out.all("Alert-Info", message.alert_infos, osip_call_info_to_str);
    out.all("Error-Info", message.error_infos, osip_call_info_to_str);
    out.all("Accept", message.accepts, osip_accept_to_str);
    out.all("Accept-Encoding", message.accept_encodings, osip_accept_encoding_to_str);
    out.all("Accept-Language", message.accept_languages, osip_accept_encoding_to_str);
    return out.take();
}

std::string print_part_headers(const osip_body_t& part)
{
    std::string text;
    if (part.content_type)
        text += "Content-Type: " + osip_print(part.content_type) + "\r\n";
    for (const osip_header_t* header : osip_items<osip_header_t>(*part.headers))
        text += format("%s: %s\r\n", or_empty(header->hname), or_empty(header->hvalue));
    return text;
}

std::string print_bodies(const osip_message_t& message)
{
    const auto boundary = multipart_boundary(message);
    std::string text;
    for (const osip_body_t* part : osip_items<osip_body_t>(message.bodies)) {
        if (boundary)
            text += "\r\n--" + *boundary + "\r\n" + print_part_headers(*part) + "\r\n";
        text.append(or_empty(part->body), part->length);
    }
    if (boundary && !text.empty())
        text += "\r\n--" + *boundary + "--\r\n";
    return text;
}

std::string with_body(std::string head, const char* length, std::string_view body)
{
    // The length of a body stands in a field of five characters.
    head += format("Content-Length: %*s\r\n\r\n", body.empty() ? 0 : 5, length);
    head += body;
    return head;
}

// A text with a zero byte is not kept: the library's copy of a message would cut it there and still
// claim the whole length.
std::string keep_text(osip_message_t& message, std::string text)
{
    const bool plain = text.find('\0') == std::string::npos;
    const std::string_view kept = plain ? std::string_view{text} : "";
    osip_replace(message.message, kept);
    message.message_length = kept.size();
    if (plain)
        message.message_property = text_is_current;
    else
        osip_message_force_update(&message);
    return text;
}

} // namespace

std::optional<std::string> osip_message_to_str_route(osip_message_t& message, bool without_routes)
{
    if (!without_routes && message.from && message.to && message.message &&
        message.message_property == text_is_current)
        return message.message;
    auto head = print_head(message, without_routes);
    if (!head)
        return std::nullopt;
    const std::string body = print_bodies(message);
    return keep_text(message,
                     with_body(std::move(*head), std::to_string(body.size()).c_str(), body));
}

std::optional<std::string> osip_message_to_str(osip_message_t& message)
{
    return osip_message_to_str_route(message, false);
}

std::optional<std::string> osip_message_to_str2_route(osip_message_t& message, bool without_routes)
{
    auto head = print_head(message, without_routes);
    const std::string_view event = first_body(message).value_or("").substr(0, telephone_event_size);
    if (!head || event.size() < telephone_event_size || !message.content_length)
        return std::nullopt;
    return keep_text(message,
                     with_body(std::move(*head), or_empty(message.content_length->value), event));
}

std::optional<std::string> osip_message_to_str2(osip_message_t& message)
{
    return osip_message_to_str2_route(message, false);
}

int osip_body_parse2(osip_body_t& body, std::string_view data)
{
    return osip_body_parse(&body, data.empty() ? "" : data.data(), data.size()) == OSIP_SUCCESS
               ? 0
               : -1;
}

int osip_message_set_body2(osip_message_t& message, std::string_view data)
{
    osip_body_t* made = nullptr;
    osip_body_init(&made);
    osip_ptr<osip_body_t> body{made};
    if (!body || osip_body_parse2(*body, data) < 0)
        return -1;
    osip_list_add(&message.bodies, body.release(), -1);
    osip_message_force_update(&message);
    return 0;
}

} // namespace gw::sigagent
