// A transfer session: one call transfer by REFER (RFC 3515), followed until it is over.
#pragma once

#include "sigagent/line/events.h"
#include "sigagent/ua/call.h"

namespace gw::sigagent {

// Only its release timer destroys a session, so it outlives every event that it is given.
struct ct_session : kobject {
    using state_type = ct_state;
    using event_type = ct_event;
    static constexpr char type[] = "ct_session";
    explicit ct_session(sigagent::line& owner);

    sigagent::line& line;
    bool transferee = false; // we received the REFER, and call the target
    call_ptr first_call;     // the call that the REFER travels on
    call_ptr second_call;    // the consultation call, or our call to the target
    ct_state state = ct_state::done;
    bool user_left = false; // of a transferee: the user has hung up, and the transfer goes on alone
    std::chrono::milliseconds release_delay = 2s;
};

// The session fails by itself when the far end never reports an outcome.
std::unique_ptr<ct_session> ct_session_create(line& l);

// Follows a REFER that we sent, or tried to send, for `referred`.
void ct_session_follow_refer(call_ptr referred, call_ptr consultation, bool refer_sent);

// 0 for a transition. The handler may move or destroy either call.
int ct_session_event(ct_session& session, ct_event event);

int ct_session_cmp_common(const ct_session& session, const ct_session& other);
int ct_session_cmp_trans(const ct_session& session, const osip_transaction_t& transaction);
int ct_session_cmp_dialog_uac(const ct_session& session, const osip_message_t& response);
int ct_session_cmp_dialog_uas(const ct_session& session, const osip_message_t& request);
int ct_session_cmp_call(const ct_session& session, const call& c);

} // namespace gw::sigagent
