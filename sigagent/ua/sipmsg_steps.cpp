#include "sigagent/ua/sipmsg_steps.h"

#include "common/text.h"
#include "platform/syscfg.h"
#include "sigagent/app.h"
#include "sigagent/sipstack/dialog.h"

namespace gw::sigagent {
namespace {

constexpr size_t max_call_id_host = 63;
constexpr size_t max_remote_party_id = 127;
// A peer's CSeq above this would leave ours no room below 2^31 (RFC 3261, 8.1.1.5).
constexpr int max_borrowed_cseq = 1 << 30;

bool is_control(char c)
{
    return static_cast<unsigned char>(c) < ' ' || c == '\x7f';
}

std::string quoted(std::string_view name)
{
    std::string text = "\"";
    for (const char c : header_safe(name)) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + '"';
}

} // namespace

std::string osip_call_id_new_random()
{
    return format("%u", osip_build_random_number());
}

std::string unq(std::string_view text)
{
    const size_t opening = text.find('"');
    if (opening != std::string_view::npos)
        text.remove_prefix(opening + 1);
    return std::string{text.substr(0, text.find('"'))};
}

std::string escape_user(std::string_view user)
{
    std::string text;
    for (const char c : user) {
        if (is_control(c) || contains(" \"%,:;<>?@[\\]", {&c, 1}))
            text += format("%%%02X", static_cast<unsigned char>(c));
        else
            text += c;
    }
    return text;
}

std::string header_safe(std::string_view value)
{
    std::string text{value};
    std::erase_if(text, is_control);
    return text;
}

std::string sip_uri(std::string_view user, std::string_view host)
{
    return std::string{"sip:"}.append(user).append(user.empty() ? "" : "@").append(host);
}

std::string name_addr(std::string_view display_name, const std::string& uri)
{
    return display_name.empty() ? uri : quoted(display_name) + " <" + uri + '>';
}

std::string own_contact(const phone& ua, std::string_view user)
{
    return '<' + sip_uri(user, ua.client) + '>';
}

std::string get_client_ip(const phone& ua)
{
    return ua.client.substr(0, std::min(ua.client.find(':'), max_call_id_host));
}

const std::string& account_server(const alias& account)
{
    return account.server.empty() ? phone_of(account).server : account.server;
}

const std::string& account_host(const alias& account)
{
    return account.domain.empty() ? account.server : account.domain;
}

message_ptr new_request_without_via(const phone& ua, const char* method, uri_ptr target)
{
    auto request = osip_make<osip_message_t>();
    request->sip_method = osip_text(method);
    request->sip_version = osip_text("SIP/2.0");
    request->req_uri = target.release();
    add_header(*request, "Max-Forwards", std::to_string(ua.max_forwards));
    add_user_agent(*request, ua);
    return request;
}

message_ptr new_request(const phone& ua, const char* method, uri_ptr target, via_form via)
{
    auto request = new_request_without_via(ua, method, std::move(target));
    const char* rport = via == via_form::rport ? ";rport" : "";
    osip_message_set_via(request.get(), format("SIP/2.0/UDP %s%s;branch=z9hG4bK%u",
                                               ua.client.c_str(), rport, osip_build_random_number())
                                            .c_str());
    return request;
}

message_ptr checked(message_ptr request)
{
    if (!request->req_uri || !request->to || !request->from || !request->call_id)
        return NO_MESSAGE("contact error!");
    return request;
}

void set_new_from(osip_message_t& request, const std::string& text)
{
    request.from = osip_read<osip_from_t>(text).release();
    if (request.from)
        set_tag(*request.from, osip_call_id_new_random());
}

void call_id_set_host(osip_call_id_t& call_id, const phone& ua)
{
    osip_replace(call_id.host, get_client_ip(ua));
}

void set_call_id(osip_message_t& request, const phone& ua, std::string_view number)
{
    request.call_id = osip_make<osip_call_id_t>().release();
    request.call_id->number = osip_text(number);
    call_id_set_host(*request.call_id, ua);
}

void set_cseq(osip_message_t& request, int number)
{
    osip_message_set_cseq(&request, format("%d %s", number, request.sip_method).c_str());
}

int cseq_of(const osip_message_t& message)
{
    return message.cseq ? leading_int(or_empty(message.cseq->number)) : 0;
}

void add_transport_udp(osip_message_t& request)
{
    if (request.req_uri && !parameter(request.req_uri->url_params, "transport"))
        osip_uri_set_transport_udp(request.req_uri);
}

void add_user_agent(osip_message_t& message, const phone& ua)
{
    add_header(message, "User-Agent", ua.user_agent.empty() ? "QRN SIP" : ua.user_agent);
}

void add_mac(osip_message_t& request, const phone& ua)
{
    if (settings_of(ua).gi_fast_crypt)
        add_header(request, "MAC", getsyscfg("MAC0%-").value_or(""));
}

void add_remote_party_id(osip_message_t& request, std::string_view name, const char* gap,
                         const std::string& uri)
{
    const std::string value =
        quoted(name) + gap + '<' + uri + ">;party=calling;screen=no;privacy=off";
    add_header(request, "Remote-Party-ID", value.substr(0, max_remote_party_id));
}

void add_contact_of_from(osip_message_t& request, const phone& ua)
{
    osip_message_set_contact(&request, own_contact(ua, escape_user(user_of(request.from))).c_str());
}

void add_subscription_headers(osip_message_t& request, const alias& account, const char* event)
{
    add_header(request, "Event", event);
    add_header(request, "Expires", std::to_string(account.subscribe_expiry.count()));
    osip_message_set_accept(&request, "application/simple-message-summary");
    set_body(request, nullptr, {});
}

void copy_identity(osip_message_t& message, const osip_message_t& original)
{
    message.to = osip_copy(original.to).release();
    message.from = osip_copy(original.from).release();
    message.call_id = osip_copy(original.call_id).release();
}

int copy_routes(osip_list_t& list, const osip_list_t& originals)
{
    for (const auto* original : osip_items<osip_route_t>(originals)) {
        address_ptr route = osip_copy(original);
        if (!route)
            return FAIL_WITH("clone route error!");
        osip_list_add(&list, route.release(), -1);
    }
    return 0;
}

int next_dialog_cseq(call& c, contact* number, cseq_rule rule)
{
    osip_dialog_t& dialog = *c.dialog;
    if (dialog.local_cseq == no_cseq) {
        dialog.local_cseq = number ? ++number->invite_cseq
                                   : std::clamp(dialog.remote_cseq, 0, max_borrowed_cseq) + 1;
        return dialog.local_cseq;
    }
    // An early dialog may be older than the INVITE, if that was sent again with credentials.
    dialog.local_cseq = std::max(dialog.local_cseq, c.ack_cseq) + 1;
    if (number)
        number->invite_cseq = rule == cseq_rule::sync ? dialog.local_cseq : number->invite_cseq + 1;
    return dialog.local_cseq;
}

osip_transaction_t* phone_send_request(phone& ua, message_ptr request)
{
    osip_transaction_t* transaction =
        request ? sip_send_request(ua.stack, std::move(request)) : nullptr;
    if (!transaction)
        LOG("transaction init error!");
    return transaction;
}

} // namespace gw::sigagent
