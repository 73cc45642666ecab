// Reading and setting the fields of an SDP message. As with SIP, what is absent reads as empty.
#pragma once

#include "sigagent/sipstack/osip.h"

#include <optional>

namespace gw::sigagent {

// The connection address that means "on hold" (RFC 2543).
inline constexpr std::string_view sdp_hold_address = "0.0.0.0";

// Null when the text is not SDP.
sdp_ptr sdp_parse(std::string_view text);

// The address of the session's own connection line.
std::string sdp_session_address(const sdp_message_t& sdp);
// That of a media line, else the session's.
std::string sdp_media_address(const sdp_message_t& sdp, const sdp_media_t& media);

// The media lines of one kind, whatever its case.
std::vector<sdp_media_t*> sdp_media_of_kind(const sdp_message_t& sdp, std::string_view kind);

// The values of the attributes of one name.
std::vector<std::string> sdp_attributes(const sdp_media_t& media, std::string_view name);

// The packet time of the audio streams in milliseconds; 0 when none is given.
int sdp_get_ptime(const sdp_message_t& sdp);
int sdp_media_ptime(const sdp_media_t& media);

// Every payload of the gateway runs on an 8000 Hz clock, and so must the telephone events it sends
// and reads: one at another rate (wide-band phones list one at 16000 or 48000 first) is another
// format (RFC 4733, 2.3).
inline constexpr int telephone_event_rate = 8000;

// The payload type of the first "telephone-event" at 8000 Hz in the streams of one kind.
std::optional<int> get_sdp_payload_type(const sdp_message_t& sdp, std::string_view kind = "audio");
std::optional<int> sdp_event_payload_type(const sdp_media_t& media);
// Whether the value of an "rtpmap" attribute maps its payload type to telephone events at 8000 Hz.
bool is_event_encoding(std::string_view rtpmap);

// The type of the key line on the first media line.
std::optional<std::string> sdp_key_type(const sdp_message_t& sdp);

// SRTP, which the gateway does not speak.
bool sdp_is_secure(const sdp_media_t& media);
// A media line with port 0 is refused, or disabled by its offerer (RFC 3264 section 5.1).
bool sdp_is_refused(const sdp_media_t& media);
// The lines of one kind that can carry media here: neither SRTP nor refused.
std::vector<sdp_media_t*> sdp_streams_of_kind(const sdp_message_t& sdp, std::string_view kind);

// Which way a stream flows, as the side that wrote the SDP sees it (RFC 3264 section 5.1).
enum class sdp_direction { sendrecv, sendonly, recvonly, inactive };
// A media line's own attribute overrides the session's (RFC 4566 section 6).
sdp_direction sdp_media_direction(const sdp_message_t& sdp, const sdp_media_t& media);
std::string_view sdp_direction_name(sdp_direction direction);
// That of the audio line that carries a call, the first of its streams; sendrecv without one.
sdp_direction sdp_audio_direction(const sdp_message_t& sdp);
// Whether the side that wrote the SDP takes audio on that line, or sends it there.
bool sdp_audio_receives(const sdp_message_t& sdp);
bool sdp_audio_sends(const sdp_message_t& sdp);
// Gives the audio line that carries a call (the first line when none can) this direction alone,
// or none, which is sendrecv: a line has one direction (RFC 3264 section 5.1), and an SDP that
// answered one keeps it until an offer of ours says another.
void sdp_set_audio_direction(sdp_message_t& sdp, std::optional<sdp_direction> direction);

sdp_media_t& sdp_add_media(sdp_message_t& sdp, std::string_view kind, uint16_t port,
                           std::string_view protocol);
void sdp_add_payload(sdp_media_t& media, std::string_view payload);
// An empty value makes a flag such as "sendonly".
void sdp_add_attribute(sdp_media_t& media, std::string_view name, std::string_view value = {});

} // namespace gw::sigagent
