#include "sigagent/sipstack/parse.h"

#include "common/text.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"

#include <algorithm>
#include <cstdio>
#include <utility>

// The library is given the start line and the headers alone. It would refuse a whole message for
// its body, and its reading of multipart bodies leaks memory.

#define REPORT(pattern) std::printf(pattern "\n", __FILE_NAME__, __LINE__)

namespace gw::sigagent {
namespace {

// The library's lists take quadratic time to fill, so one datagram could stall the agent.
constexpr ptrdiff_t most_list_items = 1024;
// A transaction keeps several copies of its headers for 32 s, and anyone can start one.
constexpr size_t longest_head = 16384;
// RFC 2046 allows 70 characters. The search for a very long one takes quadratic time.
constexpr size_t longest_boundary = 255;

enum class outcome { whole, bad_body, bad_head };

// The unfolded lines up to the first empty one. What follows that stays in `text`.
std::vector<std::string> take_headers(std::string_view& text)
{
    std::vector<std::string> headers;
    for (std::string_view line = take_line(text); !line.empty(); line = take_line(text)) {
        if (!headers.empty() && (line.front() == ' ' || line.front() == '\t'))
            headers.back().append(" ").append(trim(line));
        else
            headers.emplace_back(line);
    }
    return headers;
}

struct header_line {
    std::string name;
    std::string value;

    explicit header_line(std::string_view line)
    {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        name = trim(line.substr(0, colon));
        value = trim(line.substr(colon + 1));
    }
    bool is(std::string_view full, std::string_view compact) const
    {
        return iequals(name, full) || iequals(name, compact);
    }
};

bool library_parses(osip_message_t& message, const std::string& head)
{
    const auto items = std::count_if(head.begin(), head.end(), [](char c) {
        return c == '\n' || c == ',' || c == ';' || c == '&';
    });
    return items <= most_list_items && head.size() <= longest_head &&
           head.find('\0') == std::string::npos &&
           ::osip_message_parse(&message, head.c_str(), head.size()) == OSIP_SUCCESS;
}

bool add_part(osip_message_t& message, std::string_view part)
{
    const std::vector<std::string> headers = take_headers(part);
    if (std::ssize(headers) > most_list_items || osip_message_set_body2(message, part) < 0)
        return false;
    auto* body = osip_item<osip_body_t>(message.bodies, osip_list_size(&message.bodies) - 1);
    for (const std::string& line : headers) {
        const header_line header{line};
        if (header.name.empty())
            return false;
        if (!header.is("Content-Type", "c"))
            osip_body_set_header(body, header.name.c_str(), header.value.c_str());
        else if (!body->content_type)
            body->content_type = osip_read<osip_content_type_t>(header.value).release();
    }
    return true;
}

// RFC 2046, 5.1.1.
bool add_parts(osip_message_t& message, const std::string& boundary, std::string_view text)
{
    if (boundary.empty() || boundary.size() > longest_boundary)
        return false;
    const std::string delimiter = "\r\n--" + boundary;
    const std::string_view opening = std::string_view{delimiter}.substr(2);
    size_t at = text.find(opening);
    if (at == std::string_view::npos)
        return false;
    text.remove_prefix(at + opening.size());
    while (!text.starts_with("--")) {
        take_line(text);
        at = text.find(delimiter);
        if (at == std::string_view::npos || osip_list_size(&message.bodies) >= most_list_items ||
            !add_part(message, text.substr(0, at)))
            return false;
        text.remove_prefix(at + delimiter.size());
    }
    return true;
}

// Without a Content-Length the body is the rest of the datagram (RFC 3261, 18.3).
bool add_body(osip_message_t& message, std::string_view rest)
{
    if (message.content_length) {
        const auto length = parse_int(or_empty(message.content_length->value));
        if (!length || *length < 0 || static_cast<size_t>(*length) > rest.size())
            return false;
        rest = rest.substr(0, static_cast<size_t>(*length));
    }
    if (rest.empty() || !message.content_type)
        return true;
    if (const auto boundary = multipart_boundary(message))
        return add_parts(message, *boundary, rest);
    return osip_message_set_body2(message, rest) == 0;
}

// Gives the message a Content-Length only when the text has one.
outcome parse_message(osip_message_t& message, std::string_view text)
{
    text.remove_prefix(std::min(text.find_first_not_of("\r\n"), text.size()));
    const std::string start_line = std::string{take_line(text)} + "\r\n";

    std::string head = start_line;
    std::optional<std::string> length;
    for (const std::string& line : take_headers(text)) {
        if (const header_line header{line}; header.is("Content-Length", "l"))
            length = header.value;
        else
            head.append(line).append("\r\n");
    }
    if (!library_parses(message, head + "\r\n")) {
        if (library_parses(*osip_make<osip_message_t>(), start_line + "\r\n"))
            REPORT("%s %d: error in msg_header_parse().");
        else
            REPORT("%s %d: Could not parse start line of message.");
        return outcome::bad_head;
    }

    osip_content_length_free(std::exchange(message.content_length, nullptr));
    if (length)
        osip_message_set_content_length(&message, length->c_str());
    if (add_body(message, text))
        return outcome::whole;
    if (!text.empty())
        REPORT("%s %d: error in msg_osip_body_parse().");
    osip_clear<osip_body_t>(message.bodies);
    return outcome::bad_body;
}

void add_missing_length(osip_message_t& message)
{
    if (!message.content_length) {
        const size_t length = first_body(message).value_or("").size();
        osip_message_set_content_length(&message, std::to_string(length).c_str());
    }
}

// The library follows the values of these parameters without looking.
void drop_without_value(osip_list_t& parameters, std::initializer_list<std::string_view> names)
{
    int position = 0;
    for (osip_generic_param_t* item : osip_items<osip_generic_param_t>(parameters)) {
        const auto is_it = [&](std::string_view name) {
            return iequals(name, or_empty(item->gname));
        };
        if (*or_empty(item->gvalue) != '\0' || std::none_of(names.begin(), names.end(), is_it)) {
            ++position;
            continue;
        }
        osip_list_remove(&parameters, position);
        osip_generic_param_free(item);
    }
}

std::optional<type_t> event_type(const osip_message_t& message)
{
    if (MSG_IS_REQUEST(&message)) {
        const std::string_view method = method_of(message);
        if (method != message.cseq->method)
            return std::nullopt;
        return method == "INVITE" ? RCV_REQINVITE : method == "ACK" ? RCV_REQACK : RCV_REQUEST;
    }
    const int status = message.status_code;
    if (status < 100 || status > 699)
        return std::nullopt;
    return status < 200 ? RCV_STATUS_1XX : status < 300 ? RCV_STATUS_2XX : RCV_STATUS_3456XX;
}

} // namespace

int osip_message_parse(osip_message_t& message, std::string_view text)
{
    const outcome result = parse_message(message, text);
    if (result == outcome::whole)
        add_missing_length(message);
    return result == outcome::bad_head ? -1 : 0;
}

int osip_message_parse2(osip_message_t& message, std::string_view text)
{
    if (parse_message(message, text) != outcome::whole ||
        (!message.content_length && !has_content_type(message, "application/sdp")))
        return -1;
    add_missing_length(message);
    return 0;
}

bool has_mandatory_headers(const osip_message_t& message)
{
    const auto* via = osip_item<osip_via_t>(message.vias);
    return via && via->host && via->protocol && message.from && message.from->url && message.to &&
           message.to->url && message.call_id && message.call_id->number && message.cseq &&
           message.cseq->number && message.cseq->method &&
           (MSG_IS_RESPONSE(&message) || (message.sip_method && message.req_uri));
}

event_ptr osip_parse(std::string_view datagram)
{
    message_ptr message = osip_make<osip_message_t>();
    if (osip_message_parse(*message, datagram) < 0 || !has_mandatory_headers(*message))
        return nullptr;
    const auto type = event_type(*message);
    if (!type)
        return nullptr;
    drop_without_value(message->from->gen_params, {"tag"});
    drop_without_value(message->to->gen_params, {"tag"});
    drop_without_value(osip_item<osip_via_t>(message->vias)->via_params,
                       {"branch", "received", "maddr"});

    event_ptr event{static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)))};
    *event = {.type = *type, .sip = message.release()};
    return event;
}

} // namespace gw::sigagent
