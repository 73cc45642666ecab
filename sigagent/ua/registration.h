// Keeping the accounts registered and subscribed, and the paths to their servers open.
#pragma once

#include "sigagent/ua/phone.h"

namespace gw::sigagent {

int group_register(group& g, ktimer& timers);
int group_subscriber(group& g, ktimer& timers);
int alias_register(alias& account, ktimer& timers);
int alias_unregister(alias& account, ktimer& timers);

// Timer functions.
int alias_register_timer(alias& account);
int phone_stun(phone& ua);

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
