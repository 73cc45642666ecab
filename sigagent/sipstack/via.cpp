#include "sigagent/sipstack/via.h"

#include "common/text.h"
#include "sigagent/sipstack/fields.h"

namespace gw::sigagent {
namespace {

constexpr std::string_view received_name = "received";
constexpr std::string_view rport_name = "rport";

std::optional<uint16_t> port_number(std::string_view text)
{
    const auto number = parse_int(text, 10);
    if (!number || *number < 1 || *number > UINT16_MAX)
        return std::nullopt;
    return static_cast<uint16_t>(*number);
}

} // namespace

void via_note_source(osip_message_t& request, const sockaddr_in& source)
{
    auto* via = osip_item<osip_via_t>(request.vias);
    if (!via || !via->host)
        return;
    const std::string address = host_text(source.sin_addr);
    remove_parameters(via->via_params, received_name);
    const auto rport = parameter(via->via_params, rport_name);
    if (rport && rport->empty())
        set_parameter(via->via_params, rport_name, std::to_string(port_of(source)));
    // With rport the address is written even when it is the sent-by host (RFC 3581, 4).
    if (rport || address != via->host)
        set_parameter(via->via_params, received_name, address);
    osip_message_force_update(&request); // so that no text of it from before is used again
}

std::optional<host_port> response_destination(const osip_message_t& response)
{
    const auto* via = osip_item<osip_via_t>(response.vias);
    if (!via || !via->host)
        return std::nullopt;
    const std::string received = parameter(via->via_params, received_name).value_or("");
    const auto port = port_number(parameter(via->via_params, rport_name).value_or(""));
    return host_port{received.empty() ? via->host : received,
                     port.value_or(port_number(or_empty(via->port)).value_or(sip_default_port))};
}

} // namespace gw::sigagent
