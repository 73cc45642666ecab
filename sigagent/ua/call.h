// One SIP call leg.
//
// A call has one owner at every moment, a call_ptr: its line's `cur_call`, the line's
// `pending_calls`, a slot of one of the line's transfer sessions, or a local on its way between
// these. Whatever else points at it is a kref. Raising an event and ending a call may both destroy
// it, so code that goes on afterwards takes a kref<call> first.
#pragma once

#include "common/voxproto.h"
#include "platform/clock.h"
#include "sigagent/settings.h"
#include "sigagent/sipstack/transaction.h"

namespace gw::sigagent {

struct alias;
struct contact;
struct line;
struct voxcli_session;

enum class pending_substate { none = 0, waiting = 1, held = 2, conference = 4 };

// How the far end sees the call.
enum class call_phase {
    calling, // our INVITE has no final response
    offered, // we owe its INVITE a final response
    up,
    ended // nothing more is owed; the record lasts until its line has reported the end
};

struct call : kobject {
    static constexpr char type[] = "call";
    explicit call(sigagent::line& owner);
    // Closes the media session, gives the number back and clears the line's `rpid`.
    ~call();

    sigagent::line& line;
    sigagent::alias* alias = nullptr;
    kref<sigagent::contact> contact; // set by call_set_account

    call_phase phase = call_phase::calling;
    dialog_ptr dialog; // null until a To tag is known
    transaction_ref inv_trans;
    // Of the INVITE that offered the call: its repeats carry the same, and no other request does.
    std::string invite_key;
    transaction_ref reinv_trans;
    message_ptr sent_invite;
    int ack_cseq = 0; // of the INVITE or re-INVITE that the next ACK acknowledges
    bool ack_due = false;
    bool answer_unconfirmed = false; // the 200 with which we answered has no ACK yet
    // Each counts the requests that were sent again in a row.
    int challenge_count = 0;
    int refer_challenge_count = 0;
    int redirect_count = 0;
    credentials_ptr authorization;
    credentials_ptr proxy_authorization;

    sdp_ptr remote_sdp;
    sdp_ptr local_sdp;
    // Null before the media are opened, after they are closed, and after the line relinks.
    kref<voxcli_session> media_session;
    int32_t media_channel = 0;
    // Where the channel sends: the far end's address of the last aim, none for a fresh channel.
    std::optional<sockaddr_in> channel_target;
    int dtmf_payload_type = 0;
    dtmf_method remote_dtmf = dtmf_method::inband; // anything else overrides the setting
    int vos_key = 0;
    bool invite_had_sdp = false;
    bool early_media = false;
    bool t38_pending = false; // a T.38 SDP is out, and the channel does not follow it yet

    pending_substate substate = pending_substate::none;
    std::chrono::sys_seconds start_time{};
    std::chrono::sys_seconds end_time{};
    int line_info = 0;
    std::optional<std::string> remote_display_name; // Remote-Party-ID
    std::optional<std::string> asserted_number;     // P-Asserted-Identity
    std::optional<std::string> asserted_display_name;
    std::optional<std::string> called_number; // when a gateway prefix matched it
};

using call_ptr = std::unique_ptr<call>;

call_ptr call_create(line& l);

// Sets the account and the number, whose use count the call holds until it ends.
void call_set_account(call& c, alias& account, contact* number);

// Where its line keeps it.
bool call_is_current(const call& c);
bool call_is_pending(const call& c);

bool call_is_incoming(const call& c);
// An incoming call that still rings.
bool call_awaits_answer(const call& c);

// The Line-Info header can ask that a call does not ring, or leaves no call-detail record.
bool call_wants_ring(const call& c);
bool call_wants_record(const call& c);

// The clock of start and end times.
std::chrono::sys_seconds wall_seconds();

// Takes the call from wherever its line keeps it; null when the line does not.
call_ptr call_take(call& c);

// Destroys the call wherever its line keeps it; -1 for null, and for a call that a local owns.
int call_destroy(call* c);

// Takes the key of the VOS2000 scrambler from the Call-ID.
void call_set_vos_key(call& c, const osip_message_t& invite);

// The line's account, else the group's registered one; or null.
alias* line_account(const line& l);

// Empty without a dialog.
std::string call_id_of(const call& c);

int call_cmp(const call& a, const call& b);
int call_simple_cmp(const call& a, const call& b);
int call_search_inv_trans_cmp(const call& c, const osip_transaction_t& transaction);
int call_search_reinv_trans_cmp(const call& c, const osip_transaction_t& transaction);
int call_dialog_uas_cmp(const call& c, const osip_message_t& request);
int call_dialog_uac_cmp(const call& c, const osip_message_t& response);

} // namespace gw::sigagent
