// The requests that a number sends outside any dialog, all under its one Call-ID and counter.
#include "common/text.h"
#include "platform/syscfg.h"
#include "sigagent/app.h"
#include "sigagent/ua/media.h"
#include "sigagent/ua/sipmsg_steps.h"
#include "sigagent/ua/trust.h"

#include <ctime>

namespace gw::sigagent {
namespace {

constexpr size_t max_subscription_tag = 32;
constexpr size_t max_message_text = 1023;
constexpr int max_timezone = 24;

struct request_outline {
    const char* method;
    std::string target; // the Request-URI
    std::string to;
    std::string from;
};

std::string address_of_record(const contact& number, std::string_view host)
{
    return name_addr(number.display_name, sip_uri(number.dial_digits, host));
}

message_ptr number_request(alias& account, contact& number, const request_outline& outline)
{
    const phone& ua = phone_of(account);
    if (account_server(account).empty())
        return NO_MESSAGE("server not set!");
    if (number.call_id.empty())
        number.call_id = osip_call_id_new_random();
    auto request = new_request(ua, outline.method, osip_read<osip_uri_t>(outline.target));
    request->to = osip_read<osip_to_t>(outline.to).release();
    set_new_from(*request, outline.from);
    set_call_id(*request, ua, number.call_id);
    set_cseq(*request, ++number.register_cseq);
    set_route_by_alias(*request, &account);
    return checked(std::move(request));
}

// To `user` at the account's server, with a Contact. Without a `to`, the To is the number itself.
message_ptr server_request(alias& account, contact& number, const char* method,
                           std::string_view user, const std::optional<std::string>& to = {})
{
    const std::string own = address_of_record(number, account_host(account));
    auto request = number_request(
        account, number, {method, sip_uri(user, account_server(account)), to.value_or(own), own});
    if (request)
        osip_message_set_contact(request.get(),
                                 own_contact(phone_of(account), number.dial_digits).c_str());
    return request;
}

void add_binding(osip_message_t& request, const alias& account, std::string_view dial_digits)
{
    const bool removes = account.state == registration::unregistering;
    const bool timed = removes || account.current_expiry > 0s;
    const std::string expiry = removes ? "0" : std::to_string(account.current_expiry.count());
    const std::string binding =
        registered_contact(phone_of(account), dial_digits) + (timed ? ";expires=" + expiry : "");
    osip_message_set_contact(&request, binding.c_str());
    if (timed && !settings_of(account).gi_exp_mode)
        add_header(request, "Expires", expiry);
}

std::string date_text()
{
    const auto local = platform::wall_now() + get_timezone();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(local);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    std::array<char, 64> text{};
    strftime(text.data(), text.size(), "%a,  %d  %b  %Y  %H:%M:%S GMT", &fields);
    return text.data();
}

} // namespace

std::chrono::hours get_timezone()
{
    std::string zone = getsyscfg("TZ").value_or("");
    if (zone.starts_with("GMT"))
        zone.erase(0, 3);
    const int offset = zone.starts_with('+') || zone.starts_with('-') ? leading_int(zone) : 0;
    return std::chrono::hours{offset >= -max_timezone && offset <= max_timezone ? offset : 0};
}

message_ptr build_register_msg(alias& account, const std::optional<std::string>& to,
                               std::optional<std::string_view> dial_digits, const osip_from_t* from)
{
    phone& ua = phone_of(account);
    const settings& config = settings_of(ua);
    std::string registrar = account_server(account);
    std::string host = account_host(account);
    if (to) {
        const address_ptr given = osip_read<osip_to_t>(*to);
        if (!given)
            return NO_MESSAGE("contact error!");
        registrar = host = host_of(given->url);
    }
    if (config.gi_reg_mode == 1) {
        if (const auto address = sdp_c_addr_resolver(ua, host, &account))
            host = host_text(*address);
    }

    const std::string_view digits = dial_digits.value_or(get_dial_digits(account));
    contact& number = *get_contact_by_dial_digits(account, digits);
    const std::string own = name_addr(number.display_name, sip_uri(digits, host));
    auto request = number_request(account, number, {"REGISTER", sip_uri({}, registrar), own, own});
    if (!request)
        return nullptr;
    if (address_ptr reused = osip_copy(from)) {
        osip_from_free(request->from);
        request->from = reused.release();
    }
    if (!config.gi_reg_send_star)
        add_binding(*request, account, digits);
    add_mac(*request, ua);
    set_body(*request, nullptr, {});
    return request;
}

message_ptr build_subscribe_msg(alias& account, const char* event)
{
    contact& number = first_contact(account);
    auto request = server_request(account, number, "SUBSCRIBE", number.dial_digits);
    if (!request)
        return nullptr;
    if (!account.subscribe_tag.empty())
        set_tag(*request->to, account.subscribe_tag.substr(0, max_subscription_tag));
    if (account.subscribe_from_tag.empty())
        account.subscribe_from_tag = tag_of(request->from);
    set_tag(*request->from, account.subscribe_from_tag);
    add_header_first(*request, "Date", date_text());
    add_subscription_headers(*request, account, event);
    return request;
}

message_ptr build_options_msg(alias& account, contact& number)
{
    const bool link_test = settings_of(account).gi_link_test;
    return server_request(account, number, "OPTIONS", link_test ? "" : number.dial_digits);
}

message_ptr build_message_msg(alias& account, contact* number, std::string_view target,
                              std::string_view text)
{
    const std::string user = escape_user(target);
    auto request = server_request(account, number ? *number : first_contact(account), "MESSAGE",
                                  user, sip_uri(user, account_host(account)));
    if (request)
        set_body(*request, "text/plain", text.substr(0, max_message_text));
    return request;
}

message_ptr build_notify_msg2(alias& account, contact* number, std::string_view target,
                              const char* event, const char* content_type, std::string_view body)
{
    auto request = server_request(account, number ? *number : first_contact(account), "NOTIFY",
                                  escape_user(target));
    if (!request)
        return nullptr;
    add_header(*request, "Event", event);
    set_body(*request, body.empty() ? nullptr : content_type, body);
    return request;
}

} // namespace gw::sigagent
