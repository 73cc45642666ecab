// The stack's callbacks, each in the file of its subject, and the steps that they share.
//
// A callback gets a message that has a Via, From, To, Call-ID and CSeq. Everything else may be
// missing.
#pragma once

#include "sigagent/ua/callback.h"

namespace gw::sigagent {

// A challenge or a redirection is followed this many times in a row.
inline constexpr int most_repeats = 5;

// callback_ict.cpp: responses to our INVITEs.
void ict_status_1xx_received(osip_transaction_t& transaction, osip_message_t& response);
void ict_status_2xx_received(osip_transaction_t& transaction, osip_message_t& response);
// callback_ict_failure.cpp
void ict_status_3xx_received(osip_transaction_t& transaction, osip_message_t& response);
void ict_status_4xx_received(osip_transaction_t& transaction, osip_message_t& response);
void ict_status_err_received(osip_transaction_t& transaction, osip_message_t& response);
void invite_killed(osip_transaction_t& transaction);

// callback_nict.cpp: responses to our other requests.
void nict_status_2xx_received(osip_transaction_t& transaction, osip_message_t& response);
void nict_status_4xx_received(osip_transaction_t& transaction, osip_message_t& response);
void nict_status_err_received(osip_transaction_t& transaction, osip_message_t& response);
void refer_killed(osip_transaction_t& transaction);

// callback_invite.cpp and callback_reinvite.cpp. A positive result is a status still to be sent.
void ist_invite_received(osip_transaction_t& transaction, osip_message_t& invite);
int reinvite_process(call& c, osip_transaction_t& transaction, const osip_message_t& invite);

// callback_dialog.cpp: the other requests of a call.
void nist_cancel_received(osip_transaction_t& transaction, osip_message_t& cancel);
void nist_bye_received(osip_transaction_t& transaction, osip_message_t& bye);
void nist_info_received(osip_transaction_t& transaction, osip_message_t& info);
int refer_process(osip_transaction_t& transaction, const osip_message_t& refer);
void process_notify_for_refer(osip_transaction_t& transaction, const osip_message_t& notify);

// callback_service.cpp: requests outside a call.
void nist_options_received(osip_transaction_t& transaction, osip_message_t& options);
void nist_register_received(osip_transaction_t& transaction, osip_message_t& request);
void nist_notify_received(osip_transaction_t& transaction, osip_message_t& notify);
void nist_subscribe_received(osip_transaction_t& transaction, osip_message_t& subscribe);
void nist_unknown_request_received(osip_transaction_t& transaction, osip_message_t& request);

phone& phone_of(const osip_transaction_t& transaction);

// Responses to the transaction's request. A builder that fails logs `failure` and returns null.
message_ptr build_reply(const osip_transaction_t& transaction, int status, const char* failure);
// The same with a To tag: a fresh one unless the request had its own.
message_ptr build_tagged_reply(const osip_transaction_t& transaction, int status,
                               const char* failure = "build invite response error!");
// The same with the tag of the call's dialog, and the Contact of the account, else of the group.
message_ptr build_call_response(const osip_transaction_t& transaction, const call& c, int status,
                                const alias* account);
// -1 for null too.
int send_response(osip_transaction_t& transaction, message_ptr response);

// Leaves the message without a body when there is no SDP.
void attach_sdp(osip_message_t& message, const sdp_message_t* sdp);
// The first body as SDP, whatever its Content-Type. Logs `failure` when it does not parse.
sdp_ptr read_sdp_body(std::string_view body, const char* failure);
// The peer takes no more audio from us: by the connection address of old, or by its direction.
bool is_hold_sdp(const sdp_message_t& sdp);
// An answer that puts the call on hold: by that address, or by taking no audio either way.
bool is_hold_answer(const sdp_message_t& sdp);

// These read a header into the call.
void get_remote_party_outband_dtmf_type(const osip_message_t& message, call& c);
void get_remote_party_id(const osip_message_t& invite, call& c);
void get_p_asserted_identity(const osip_message_t& invite, call& c);

// The far end needs to hear nothing more. Tells the call's line or transfer session, and destroys
// the call. `event` is for a line whose current call it is.
void call_ended(call& c, line_event event);

} // namespace gw::sigagent
