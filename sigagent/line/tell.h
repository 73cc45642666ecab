// What a line tells its user interface, in whichever of the three dialects is spoken.
#pragma once

#include "sigagent/line/uitrans.h"

#include <vector>

namespace gw::sigagent {

struct ui_texts {
    std::vector<std::string> standard;
    std::vector<std::string> oldui;
    std::string newui;                   // replaces the text of the next state message
    std::vector<std::string> newui_bare; // sent at once, outside any state message
};

void line_tell(line& l, const ui_texts& texts);
// In every dialect.
void line_tell_all(line& l, std::initializer_list<std::string_view> texts);

bool line_speaks(const line& l, ui_dialect dialect);

// The other party of the user's call.
struct party {
    std::string number;
    std::string name;
    std::chrono::sys_seconds start;
    std::chrono::seconds duration; // both 0 for a call that was never answered

    std::string callstate() const;
    std::string details() const; // for `newui`, without a line end
};

party line_party(const line& l);

// The pending display, which `oldui` does not have.
void line_tell_pending(line& l);
// One line of the pending display with several accounts.
int show_pending_call(const call& c, line& l);

void line_tell_idle(line& l);
// Who the user is now talking to. `newui_end` closes that dialect's text.
void line_tell_call(line& l, const char* newui_end = "\n");

// The number under which a user interface with several accounts knows the call; or -1.
int get_line_id(const line& l);
void report_used_alias_state(line& l, const char* word, const std::string& text);

std::string build_cdr_1(const line& l, const char* direction, const std::string& number,
                        const std::string& name, std::chrono::sys_seconds start,
                        std::chrono::seconds duration);

enum class cdr_kind {
    missed,     // an incoming call that the user did not take
    unanswered, // an outgoing call that the far end did not take
    finished,   // a call that was up
};

// The call-detail record of the user's call, in the dialect that is spoken.
void line_tell_record(line& l, cdr_kind kind);
// The default dialect's record of an unanswered outgoing call, for the modes that send it to all.
std::string unanswered_record(const line& l);

// The user has put the handset down on a call.
void line_tell_hung_up(line& l, cdr_kind kind);
// The call has ended without the user. `standard` is what the default dialect gets.
void line_tell_call_end(line& l, cdr_kind kind,
                        std::vector<std::string> standard = {"bz", "display CALL END"});

// Why the far end refused the call.
std::string line_busy_text(const line& l);

} // namespace gw::sigagent
