// The builders of every SIP message that the agent sends. Each logs why it fails, and returns null.
#pragma once

#include "sigagent/ua/phone.h"

namespace gw::sigagent {

inline constexpr char allowed_methods[] =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE";

// For tags and Call-IDs.
std::string osip_call_id_new_random();
// The text between the first double quote and the next; all of it when it has none.
std::string unq(std::string_view text);

// The hours that the key "TZ" puts the local time ahead of universal time.
std::chrono::hours get_timezone();

// Outside a dialog. `to` names another registrar, and `from` is the From of a challenged REGISTER.
message_ptr build_register_msg(alias& account, const std::optional<std::string>& to,
                               std::optional<std::string_view> dial_digits,
                               const osip_from_t* from);
message_ptr build_subscribe_msg(alias& account, const char* event);
message_ptr build_options_msg(alias& account, contact& number);
// Without a number these speak for the account's first.
message_ptr build_message_msg(alias& account, contact* number, std::string_view target,
                              std::string_view text);
message_ptr build_notify_msg2(alias& account, contact* number, std::string_view target,
                              const char* event, const char* content_type, std::string_view body);

// The INVITE of `c`. A Call-ID and a From are given when it is sent again with credentials.
message_ptr build_invite_msg(call& c, const osip_to_t& target, const osip_call_id_t* call_id,
                             const osip_from_t* from, bool anonymous);

// The phrase of a status, or the name of its class when no RFC names the code.
const char* get_reason(int status);
// The caller adds the To tag, the Contact and a body.
message_ptr build_response_msg(const osip_message_t& request, phone& ua, int status);
message_ptr build_3xx_msg(const osip_message_t& request, alias& account, int status);
int set_contact(osip_message_t& message, const group& g);
int set_contact_by_alias(osip_message_t& message, const alias& account);

// Inside a dialog. The INVITE builders note their CSeq in the call, for its ACK.
message_ptr build_reinvite_msg(call& c, alias* account);
message_ptr build_reinvite_msg2(call& c, alias* account); // again, after a challenge
message_ptr build_bye_msg(call& c);
message_ptr build_ack_msg(call& c);
message_ptr build_cancel_msg(call& c);
message_ptr build_refer_msg(call& c, const osip_to_t& refer_to, std::string_view target_host = {});
message_ptr build_notify_msg(call& c, const char* event, const char* subscription_state,
                             std::string_view sipfrag);
message_ptr build_info_msg(line& l, const char* content_type = nullptr);

// These also send the request. They return its transaction, or null.
osip_transaction_t* build_refer_msg_with_auth(const osip_message_t& refer,
                                              const osip_message_t& challenge, contact* number,
                                              call& c);
osip_transaction_t* build_bye_msg_with_auth(const osip_message_t& bye,
                                            const osip_message_t& challenge, alias& account);
osip_transaction_t* build_subscribe_msg_with_auth(const osip_message_t& subscribe,
                                                  const osip_message_t& challenge, alias& account);

// Starts a client transaction for the request, or logs "transaction init error!" and returns null.
osip_transaction_t* phone_send_request(phone& ua, message_ptr request);

// Whether the first Route lacks "lr" (RFC 3261, 12.2.1.1).
bool has_strict_route(const osip_message_t& message);
// The next hop. `to` comes in as the stack's choice, which a response without a Route keeps. A
// strict route is rewritten in `message`, so give it a copy of one that may be sent again.
int sipmsg_get_destination(const settings& config, osip_message_t& message, host_port& to);
int sipmsg_dialog_update_tag_as_uac(osip_dialog_t& dialog, const osip_message_t& response);

} // namespace gw::sigagent
