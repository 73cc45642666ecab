// Instant messages and their read receipts, sent for a line's user.
#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/auth.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

struct message_command {
    alias* account = nullptr;
    contact* number = nullptr; // only when the command names one
    std::string_view target;
    std::string_view content;
};

// "[#d]target<separator>content", where d counts the accounts or numbers from 1. Without an account
// when the command cannot be followed.
message_command parse_command(const line& l, std::string_view text, char separator)
{
    const size_t end = text.find(separator);
    if (end == std::string_view::npos)
        return {};
    message_command command{.account = get_registered_alias(l.group),
                            .target = text.substr(0, end),
                            .content = text.substr(end + 1)};
    if (end < 2 || text[0] != '#' || !is_digit(text[1]))
        return command;
    const int chosen = text[1] - '1';
    command.target.remove_prefix(2);
    if (settings_of(l).gi_mul_svr) {
        command.account = get_alias_by_id(l.group, chosen);
    } else if (settings_of(l).gi_mul_num) {
        command.account = klist_first(l.group.aliases);
        command.number = alias_get_contact_by_id(*command.account, chosen);
    }
    return command;
}

void alias_copy_credentials(const contact& number, osip_message_t& request)
{
    copy_credentials(request.authorizations, number.authorization);
    copy_credentials(request.proxy_authorizations, number.proxy_authorization);
}

int send(const line& l, message_ptr request)
{
    if (!request)
        return FAIL_WITH("build message message error!");
    return phone_send_request(phone_of(l), std::move(request)) ? 0 : -1;
}

} // namespace

int alias_message(line& l, std::string_view text)
{
    const auto [account, number, target, body] = parse_command(l, text, '\n');
    if (!account)
        return -1;
    auto request = build_message_msg(*account, number, target, body);
    if (request && number && settings_of(l).gi_auth_mode)
        alias_copy_credentials(*number, *request);
    return send(l, std::move(request));
}

int alias_notify(line& l, std::string_view text)
{
    // A receipt that names no message is still sent, for the message -1.
    const std::string command = std::string{text} + (contains(text, " ") ? "" : " -1");
    const auto [account, number, target, id] = parse_command(l, command, ' ');
    if (!account)
        return -1;
    const std::string body =
        format("Messages-Read: yes\r\nMessage-ID: %s", std::string{id}.c_str());
    return send(l, build_notify_msg2(*account, number, target, "message-status",
                                     "application/simple-message-status", body));
}

} // namespace gw::sigagent
