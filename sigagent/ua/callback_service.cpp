// The requests that need no call: OPTIONS, REGISTER, MESSAGE, the NOTIFY of waiting messages, and
// those that we do not serve.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/callback_steps.h"
#include "sigagent/ua/search.h"
#include "sigagent/ua/sipmsg.h"
#include "sigagent/ua/sipmsg_steps.h"

#include <algorithm>
#include <ctime>

namespace gw::sigagent {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr size_t longest_message_text = 1023;
// Of RFC 3262, RFC 3311 and RFC 3903.
constexpr std::string_view unserved_methods[] = {"PRACK", "UPDATE", "PUBLISH"};

// Whom a request is for. With a status there is nobody, and it says why.
struct addressee {
    int status = 0;
    alias* account = nullptr;
    sigagent::line* line = nullptr; // the first of the group
};

addressee nobody(int status, const char* why)
{
    LOG("%s", why);
    return {.status = status};
}

addressee addressee_of(const phone& ua, const osip_message_t& request)
{
    if (!request.req_uri)
        return nobody(SIP_BAD_REQUEST, "no uri in message!");
    const std::string user = user_of(request.req_uri);
    if (user.empty())
        return nobody(SIP_BAD_REQUEST, "user name not found!");
    LOG("user name = %s", ui_safe(user).c_str());
    const group* g = phone_search_group_by_number(ua, user);
    if (!g)
        return nobody(SIP_NOT_FOUND, "no group match the user name!");
    if (g->lines.empty())
        return nobody(SIP_NOT_FOUND, "no line found!");
    return {.account = klist_search_ex(g->aliases, user, alias_search_by_dial_digits),
            .line = klist_first(g->lines)};
}

// Message waiting (RFC 3842).

enum class notify_event { unknown = -1, refer = 1, message_summary = 2 };

// Without its parameters.
std::string event_name(const osip_message_t& message, std::string_view header)
{
    const std::string value = header_value(message, header).value_or("");
    return std::string{trim(value.substr(0, value.find(';')))};
}

notify_event get_header_byname(const osip_message_t& message, std::string_view header)
{
    const std::string name = event_name(message, header);
    if (istarts_with(name, "refer")) {
        LOG("event is refer");
        return notify_event::refer;
    }
    if (iequals(name, "message-summary")) {
        LOG("event is message-summary");
        return notify_event::message_summary;
    }
    return notify_event::unknown;
}

struct message_summary {
    std::optional<bool> waiting;
    int count = -1; // not given
};

// None when the line with the count is malformed.
std::optional<message_summary> read_summary(std::string_view body)
{
    message_summary summary;
    auto lines = split(body.substr(std::min(body.find_first_not_of(" \t\r\n"), body.size())), '\n');
    if (!lines.empty())
        lines.pop_back(); // what follows the last line feed is no line
    for (const std::string_view text : lines) {
        const size_t colon = text.find(':');
        const std::string_view value = colon == npos ? "" : trim(text.substr(colon + 1));
        if (istarts_with(text, "Messages-Waiting")) {
            summary.waiting = istarts_with(value, "yes");
        } else if (istarts_with(text, "Voice-Message") || istarts_with(text, "Voicemail")) {
            if (!contains(value, "/"))
                return std::nullopt;
            summary.count = leading_int(value);
            break;
        }
    }
    LOG("msg count: %d", summary.count);
    return summary;
}

std::optional<std::string> mwi_text(const phone& ua, const message_summary& summary)
{
    if (summary.count > 0)
        return ua.mwi ? std::optional{format("MWI%d", summary.count)} : std::nullopt;
    if (summary.count == 0)
        return "MWI";
    if (summary.waiting)
        return *summary.waiting ? "MWI1" : "MWI";
    return std::nullopt;
}

int process_notify_for_message_summary(const phone& ua, const osip_message_t& notify)
{
    const auto body = first_body(notify);
    if (!body)
        return -1;
    LOG_BLOCK("body:%s", sip_loggable(*body).c_str());
    const auto summary = read_summary(*body);
    const addressee to = addressee_of(ua, notify);
    if (!summary || to.status != 0)
        return -1;

    const settings& config = settings_of(ua);
    const auto text = mwi_text(ua, *summary);
    if (text && config.gi_old_ui == ui_dialect::standard)
        line_ui_cmd(*to.line,
                    (config.gi_mul_svr ? format("LINE%d ", to.account->id - 1) : "") + *text);
    return 0;
}

std::string date_text()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(platform::wall_now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    return {text, std::strftime(text, sizeof text, "%a,  %d  %b  %Y  %H:%M:%S GMT", &local)};
}

// Instant messages (RFC 3428).

std::string get_mid(const osip_message_t& message)
{
    return header_value(message, "Message-ID").value_or("0");
}

// Of the control characters, a message keeps its line ends alone.
std::string message_text(std::string_view body)
{
    std::string text;
    for (size_t end = 0; (end = body.find_first_of("\r\n")) != npos; body.remove_prefix(end + 1))
        text += ui_safe(body.substr(0, end)) + body[end];
    return text + ui_safe(body);
}

// With several servers or numbers, the user interface is told which one was meant.
std::string message_heading(const alias& account, const osip_message_t& message)
{
    const settings& config = settings_of(account);
    if (config.gi_mul_svr)
        return format("MSG#%d", account.id - 1);
    if (!config.gi_mul_num)
        return "MSG";
    const contact* number = get_contact_from_received_msg(message, account);
    LOG("lpst_contact=%p", static_cast<const void*>(number));
    return format("MSG#%d", number ? number->index + 1 : 1);
}

int message_process(osip_transaction_t& transaction, const osip_message_t& message)
{
    const addressee to = addressee_of(phone_of(transaction), message);
    const auto body = first_body(message);
    if (to.status != 0 || !body)
        return -1;
    LOG_BLOCK("body:%s", sip_loggable(*body).c_str());
    const std::string text =
        format("%s %s %s %s", message_heading(*to.account, message).c_str(),
               ui_safe(user_of(message.from)).c_str(), ui_safe(get_mid(message)).c_str(),
               message_text(body->substr(0, longest_message_text)).c_str());
    line_ui_cmd(*to.line, text.substr(0, longest_message_text));
    return send_response(transaction, build_tagged_reply(transaction, SIP_OK));
}

// RFC 3261 section 8.2.1: a method that we know of but do not serve is refused with the list of
// those that we do; any other is not implemented.
void refuse_method(osip_transaction_t& transaction, std::string_view method)
{
    LOG("method %s not served!", header_safe(method).c_str());
    if (std::ranges::find(unserved_methods, method) == std::end(unserved_methods)) {
        send_response(transaction, build_tagged_reply(transaction, SIP_NOT_IMPLEMENTED));
        return;
    }
    message_ptr response = build_tagged_reply(transaction, SIP_METHOD_NOT_ALLOWED);
    if (response)
        osip_message_set_allow(response.get(), allowed_methods);
    send_response(transaction, std::move(response));
}

} // namespace

void nist_options_received(osip_transaction_t& transaction, osip_message_t& options)
{
    const addressee to = addressee_of(phone_of(transaction), options);
    if (to.status != 0) {
        send_response(transaction, build_tagged_reply(transaction, to.status));
        return;
    }
    message_ptr response = build_tagged_reply(transaction, SIP_OK, "build options response error!");
    if (!response)
        return;
    set_contact(*response, to.line->group);
    osip_message_set_allow(response.get(), allowed_methods);
    send_response(transaction, std::move(response));
}

void nist_register_received(osip_transaction_t& transaction, osip_message_t& request)
{
    LOG("register received!");
    app& agent = app_of(record_of(transaction));
    if (!registrar_admits(agent.sender)) {
        LOG("register from %s refused: not on our network!", agent.sender.c_str());
        send_response(transaction, build_tagged_reply(transaction, SIP_FORBIDDEN));
        return;
    }
    if (handle_register(agent, request) == SIP_BAD_REQUEST) {
        send_response(transaction, build_tagged_reply(transaction, SIP_BAD_REQUEST));
        return;
    }
    // RFC 3261, 10.3: the 200 lists the binding as it now stands.
    message_ptr response = build_tagged_reply(transaction, SIP_OK, "build response error!");
    if (!response)
        return;
    add_header(*response, "Expires", "300");
    osip_message_set_allow(response.get(), allowed_methods);
    if (const auto binding = registrar_binding(agent, user_of(request.from)))
        osip_message_set_contact(response.get(), binding->c_str());
    send_response(transaction, std::move(response));

    if (agent.settings.gi_gateway != gateway_mode::off)
        agent.settings.gi_proxy = true;
}

void nist_notify_received(osip_transaction_t& transaction, osip_message_t& notify)
{
    const notify_event event = get_header_byname(notify, "event");
    if (event == notify_event::refer) {
        send_response(transaction, build_tagged_reply(transaction, SIP_OK));
        if (iequals(event_name(notify, "event"), "refer"))
            process_notify_for_refer(transaction, notify);
        return;
    }
    if (event == notify_event::message_summary) {
        message_ptr response = build_reply(transaction, SIP_OK, "build response error!");
        if (response)
            add_header(*response, "Date", date_text());
        send_response(transaction, std::move(response));
        if (process_notify_for_message_summary(phone_of(transaction), notify) != 0)
            LOG("event is not refer");
        return;
    }
    LOG("event is not refer");
    // Nor do we know any other event package (RFC 6665).
    send_response(transaction, build_tagged_reply(transaction, SIP_BAD_EVENT));
}

void nist_subscribe_received(osip_transaction_t& transaction, osip_message_t&)
{
    // We are the notifier of no event package (RFC 6665).
    send_response(transaction, build_tagged_reply(transaction, SIP_BAD_EVENT));
}

void nist_unknown_request_received(osip_transaction_t& transaction, osip_message_t& request)
{
    const std::string_view method = method_of(request);
    int result = 0;
    if (method.starts_with("REFER"))
        result = refer_process(transaction, request);
    else if (method.starts_with("MESSAGE"))
        result = message_process(transaction, request);
    else
        refuse_method(transaction, method);
    if (result < 0)
        send_response(transaction, build_tagged_reply(transaction, SIP_BAD_REQUEST));
}

} // namespace gw::sigagent
