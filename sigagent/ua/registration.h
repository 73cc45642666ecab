// Keeping the accounts registered and subscribed, and the paths to their servers open.
#pragma once

#include "sigagent/ua/phone.h"

namespace gw::sigagent {

int group_register(group& g, ktimer& timers);
int group_subscriber(group& g, ktimer& timers);
int alias_register(alias& account, ktimer& timers);
int alias_unregister(alias& account, ktimer& timers);

int alias_subscriber(alias& account, ktimer& timers);

// `registrar` is a To text that names another registrar than the account's own.
int alias_register_send(alias& account, const std::optional<std::string>& registrar,
                        contact& number);
int alias_options_send(alias& account, contact& number);

// Timer functions.
int alias_register_timer(alias& account);
int contact_register_timer(contact& number);
int alias_options_timer(alias& account);
int alias_subscriber_timer(alias& account);
int phone_check_keepalive(phone& ua);
int phone_stun(phone& ua);
int phone_relay(phone& ua);

// Each account and each number has at most one registration timer.
void alias_register_after(alias& account, std::chrono::milliseconds delay);
void contact_register_after(contact& number, std::chrono::milliseconds delay);
// Registers at once with the account's full expiry, whatever was under way.
void alias_register_now(alias& account);
// Cancels the timers of the account and its numbers, and forgets their pending REGISTERs.
void alias_stop_registering(alias& account);
void clear_alias_reg_trans(alias& account);
void contact_forget_challenges(contact& number);

// What the user interface calls the number: its own place with `mul-num`, else its account's.
int contact_ui_id(const contact& number);

// None when the response grants none. With `exp-mode`, `configured` is the most, unless it is 0.
std::optional<std::chrono::seconds> get_expires_in_response(const phone& ua,
                                                            const osip_message_t& response,
                                                            std::chrono::seconds configured);

// An INVITE that got no response at all: the server may be gone, so the group registers again.
void group_register_again(group& g);

// The stack's callbacks hand over the REGISTER and SUBSCRIBE transactions.
void register_2xx_received(osip_transaction_t& transaction, osip_message_t& response);
void register_4xx_received(osip_transaction_t& transaction, osip_message_t& response);
void register_killed(osip_transaction_t& transaction);
void subscribe_2xx_received(osip_transaction_t& transaction, osip_message_t& response);
void subscribe_4xx_received(osip_transaction_t& transaction, osip_message_t& response);
void subscribe_killed(osip_transaction_t& transaction);

// The "MSG" and "NTF" commands of a line.
int alias_message(line& l, std::string_view text);
int alias_notify(line& l, std::string_view text);

} // namespace gw::sigagent
