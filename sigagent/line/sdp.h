// The SDP offers and answers of a line's calls. They name the address of the gateway's channel,
// because the gateway carries the media. A builder that fails logs why and returns null.
#pragma once

#include "sigagent/line/line.h"

namespace gw::sigagent {

// The SDP key type that asks for the fast scrambler.
inline constexpr char acrypt_key_type[] = "X-ACrypt";

// Load a negotiator with the codecs of the line's gateway, or of the account's own preference.
int line_media_init(line& l);
int alias_media_init(alias& account);
int add_media(osip_rfc3264& negotiator, int payload_type, std::string_view name);

// Offers.
sdp_ptr line_create_sdp(line& l); // for the current call's first INVITE
sdp_ptr line_create_sdp_with_call(call& c);
sdp_ptr line_create_t38_sdp(call& c);
// Also moves the version of `local` past that of the hold offer.
sdp_ptr line_create_hold_sdp(sdp_message_t& local);

// Answers. The first is audio only; the second also takes T.38.
sdp_ptr line_create_local_sdp(call& c, const sdp_message_t& offer);
sdp_ptr call_create_local_sdp(call& c, const sdp_message_t& offer);
sdp_ptr call_create_t38_sdp(call& c, const sdp_message_t& offer);

bool is_t38(const line& l, const sdp_message_t& sdp);
// Answers the offer's "X-ACrypt" key line, once.
void sdp_set_acrypt_key(const settings& config, sdp_message_t& answer, const sdp_message_t* offer);
// Adds the fmtp of telephone events, and the packet time.
void filter_sdp(const settings& config, sdp_message_t& sdp);
// Refuses every media line. An answer keeps them all, in the offer's order (RFC 3264 section 6).
void media_port_set(sdp_message_t& sdp);

} // namespace gw::sigagent
