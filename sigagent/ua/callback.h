// Where the SIP stack enters the user agent.
#pragma once

#include "sigagent/ua/phone.h"

namespace gw::sigagent {

int phone_set_callback(phone& ua);

// Redirects an INVITE to the account's forward number.
int forward_process(osip_transaction_t& transaction, alias& account, const osip_message_t& invite);

// 0 with the message's SDP; 1 when it has none; -1 when it does not parse.
int get_sdp(const osip_message_t& message, sdp_ptr& sdp);

// The ACK of one of our 200s. Non-zero when the transport is to pass it no further.
int transport_process_ack(app& agent, const osip_message_t& ack);

} // namespace gw::sigagent
