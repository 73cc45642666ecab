// A line: one telephone-like endpoint, driven by a user-interface peer and served by a media
// gateway.
#pragma once

#include "platform/unique_fd.h"
#include "sigagent/line/session.h"
#include "sigagent/line/voxcli.h"
#include "sigagent/runtime/klist.h"
#include "sigagent/runtime/ksock.h"
#include "sigagent/sipstack/rfc3264.h"

#include <deque>

namespace gw::sigagent {

struct group;

enum class transfer_mark { none = 0, armed = 1, conference_refer = 2 };

// A text that is not set is empty.
struct line : kobject {
    using state_type = line_state;
    using event_type = line_event;
    static constexpr char type[] = "line";
    explicit line(sigagent::group& owner);

    sigagent::group& group;
    int id = 0; // from 1
    line_state state = line_state::idle_error;
    sigagent::alias* alias = nullptr; // null stands for the group's registered account
    int call_count = 0;
    int running_handlers = 0;

    // The user-interface link. Without `ui_addr` it is the console.
    std::string ui_addr;
    std::string ui_cli_addr;
    unique_fd ui_fd;
    destination ui_peer;                // where the texts go, found when the link is made
    std::string ui_text;                // `newui`: goes out with the next state message
    std::deque<std::string> ui_backlog; // texts that the peer had no room for
    std::string console_input;          // the start of a line that is still being typed

    // What the user has asked for.
    std::string input;
    std::string dial_number;
    std::string transfer_number;
    std::string rpid;          // the identity that the next INVITE presents
    std::string select_callid; // chooses one pending call
    int retrieve_index = 0;    // 1 to 4 name an account or number
    int reject_code = 0;
    transfer_mark transfer_flag = transfer_mark::none;

    // What the network has said.
    int ring_type = 0;
    int last_fail_status = 0;

    // The media gateway link.
    std::string vox_addr;
    unique_fd vox_fd; // the watch connection
    std::unique_ptr<sigagent::voxcli> voxcli;
    std::optional<media_gateway_info> vox_info;
    osip_rfc3264 rfc3264;
    bool t38 = false;

    // Last, because a call that ends reaches back into the line.
    call_ptr cur_call;
    klist<call> pending_calls{call_cmp};
    klist<ct_session> ct_sessions;
};

int line_init(line& l);
std::unique_ptr<line> line_create(group& g);

// Feeds the event to the line; 0 for a transition. The handler may move or destroy any of its
// calls.
int line_event_in(line& l, line_event event);
// The same for klist_do over a group's lines: always 0.
int line_change_state(line& l, line_event event);

// Not every state has a row for everything that can happen to a call. Whoever has finished ending a
// call, or making one current, calls this: a line that is left without its call goes on as after a
// call end, and a current call that the state has no use for goes to the pending list.
void line_settle(line& l);

// The call that the user is on: the current call, or the one that a received REFER is transferring.
call* line_user_call(const line& l);

// Appends an incoming call to the pending list, where it rings for the no-answer time at most.
void line_add_waiting_call(line& l, call_ptr c);

// Search predicates.
int line_search_idle(const line& l);
int line_search_error_idle(const line& l);
int line_search_notin_dial(const line& l);
int line_search_default_and_idle(const line& l, int id);
int match_idle_line_by_id(const line& l, int id);
int line_search_dialog_uac(const line& l, const osip_message_t& response);
int line_search_dialog_uas(const line& l, const osip_message_t& request);
int line_search_trans_cmp(const line& l, const osip_transaction_t& transaction);
int line_search_replaces(const call& c, std::string_view replaces);

// For klist_do: each keeps the best line so far in `pick`.
int line_search_idle2(line& l, line*& pick);
int line_search_min_pending(line& l, line*& pick);

// Who the other party is, fit for a text to the user interface; empty when that is not known.
std::string line_get_user_name(const line& l);
std::string line_get_display_name(const line& l);
std::string call_get_user_name(const call& c);
std::string call_get_display_name(const call& c);

} // namespace gw::sigagent
