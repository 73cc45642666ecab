// Dialogs as the agent expects them: the route set in the order of the Record-Route headers for
// both roles, and a local CSeq of -1 until this side sends a request.
#pragma once

#include "sigagent/sipstack/osip.h"

namespace gw::sigagent {

inline constexpr int no_cseq = -1;

// Null when the message cannot make a dialog.
dialog_ptr sip_dialog_as_uac(const osip_message_t& response);
dialog_ptr sip_dialog_as_uas(const osip_message_t& invite, const osip_message_t& response);

// These take the route set and the remote target of a later message.
void sip_dialog_update_as_uac(osip_dialog_t& dialog, const osip_message_t& response);
void sip_dialog_update_as_uas(osip_dialog_t& dialog, const osip_message_t& invite);

// False without a dialog.
bool sip_dialog_matches_as_uac(const osip_dialog_t* dialog, const osip_message_t& response);
bool sip_dialog_matches_as_uas(const osip_dialog_t* dialog, const osip_message_t& request);

} // namespace gw::sigagent
