// What many handlers do to a line's calls: answering, holding, taking over, ending, transferring.
// Whatever takes a `call*` refuses null.
#pragma once

#include "sigagent/line/line.h"

namespace gw::sigagent {

// A call that was current until now is parked.
void line_make_current(line& l, call_ptr c);
// To the end of the pending list: as waiting when it still rings, else as held.
void line_park_call(line& l, call_ptr c);

// A call that can no longer be answered is destroyed.
int line_answer_call(call* c);
// Answers the call when it still rings, and retrieves it when it is held.
int line_resume_call(call* c);
// Resumes the call and makes it current, and tells the user: in the default dialect `first`, then
// who it is. A call that cannot be retrieved goes to the head of the pending list.
int line_take_over(line& l, call* c, std::vector<std::string> first = {"ss"});

// Holds the current call, which goes to the end of the pending list.
int line_hold_call(line& l);

// As phone_bye, but a call that still rings here gets `status` in place of 486.
void line_refuse_call(call* c, int status);

// The number that `retrieve_index` names; or null.
contact* line_chosen_contact(const line& l);
// The pending call that `select_callid` names, which uses the selector up; or null.
call* line_selected_call(line& l);

// Cuts `dial_number` at its last '#', where that key ends the dialling.
void line_cut_number(line& l);
// `dial_number` becomes the user's input, cut and without its line end.
void line_take_number(line& l);
// Calls `dial_number`, and tells the user whether that worked.
int line_place_call(line& l);
void line_tell_connecting(line& l);

// REFERs the first pending call to `dial_number`. On failure it stays pending.
int line_blind_transfer(line& l);
// REFERs the first pending call to the party of the current one. A session takes both.
void line_attended_transfer(line& l, const std::string& target);
bool line_can_transfer_attended(const line& l);
// The Replaces value (RFC 3891) that names the dialog, escaped for a URI.
std::string replaces_value(const osip_dialog_t& dialog);

} // namespace gw::sigagent
