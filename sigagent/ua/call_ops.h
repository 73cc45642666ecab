// What the lines and transfer sessions do to calls. An operation refuses with -1 when the call, its
// dialog or its transaction is not there.
#pragma once

#include "sigagent/ua/media.h"

namespace gw::sigagent {

enum class reinvite_kind { hold = 0, retrieve = 1, conference = 2, t38 = 3 };

// phone_invite's result when no account is registered.
inline constexpr int no_usable_account = -2;

// Places a call, which becomes the line's current call.
int phone_invite(line& l, std::string_view number);
// Places the call that a REFER asked for, in a new transfer session.
int phone_transfer_invite(line& l, std::string_view target);

// These leave the call in place, whether it is current, pending or in a session.
int phone_connect(call* c);
int phone_unanswer(call* c, int status);
int phone_reinvite(call* c, reinvite_kind kind);
// A 2xx is acknowledged once, however often this is asked.
int phone_ack(call* c);
int phone_refer(call* c, std::string_view target, std::string_view replaces = {},
                std::string_view target_host = {});

// Tells the far end that the call is over, by a CANCEL, a final response or a BYE as its phase
// asks. The call stays in place.
int phone_hang_up(call& c);

// Both hang up, and destroy the call wherever its line keeps it, also when nothing could be sent.
int phone_bye(call* c);
int phone_cancel(call* c);

// Sets up the channel of a call that we have answered.
int phone_start_answered_media(call& c, media_start start = media_start::enabled);

// Sends the INVITE or re-INVITE, and notes its transaction in the call and the account.
int phone_send_invite(call& c, alias& account, message_ptr invite);

// On the line's current call.
int phone_dtmf(line& l);
int dtmf_with_sip_info(line& l, const char* content_type);
int phonectl_with_info(line& l, std::string_view text);
int phone_flashhook(line& l);
bool is_dtmf_string(std::string_view text);

// Frees at most one finished transaction.
void phone_trans_remove(phone& ua);

} // namespace gw::sigagent
