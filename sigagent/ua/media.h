// A call's media: its SDP turned into requests to the line's media gateway. Every operation returns
// 0 or -1, and -1 for a null call.
#pragma once

#include "sigagent/ua/phone.h"

namespace gw::sigagent {

// Which SDP names the codec: ours when we have answered, else the peer's.
enum class codec_source { remote_sdp, local_sdp };
enum class media_start { enabled, disabled };
enum class t38_role : uint32_t { answered = 0, offered = 1 };

// For a received INVITE. A caller on this very host is no reason to route toward the SIP server.
int call_open_media(call& c, bool caller_is_local = false);
int call_close_media(call& c);
const channel_info* call_get_channel_info(const call& c);

// For an INVITE of ours.
int phone_open_media(call* c);

// Gives the channel its codec and the peer's addresses.
int phone_init_media(call* c, codec_source source, media_start start = media_start::enabled);
int phone_init_t38_media(call* c, codec_source source, t38_role role);

// A channel that sends goes on to the audio address of the far end's latest SDP when it names
// another one (RFC 3264 section 8.3.1), in the mode that it has. `source` as above.
int phone_follow_far_end(call* c, codec_source source);

// The same for a channel that already runs. These do not enable it.
int phone_set_channel_info(call* c);
int phone_set_t38_channel_info(call* c, t38_role role);
int phone_set_rfc2833_channel_info(call* c);
// The number under which the peer takes telephone events on the line that carries the call's
// audio; none when its SDP lists none there.
std::optional<int> peer_event_payload_type(const call& c);

// Switches the channel on, unless the far end's latest SDP takes none of our audio, as a source
// that only sends (RFC 3264 section 6.1): its channel stays off.
int phone_enable_media(call* c);
bool far_end_takes_audio(const call& c);
int phone_disable_media(call* c);
int phone_enable_media_conf(call* c);
int phone_close_channel(call* c);
int phone_close_media(call* c);

// Tell the gateway which scrambler the call uses, if their own is on.
int fast_crypt_set_session_attr(call& c);
int vos_crypt_set_session_attr(call& c);
int n2c_crypt_set_session_attr(call& c);
int ecm_crypt_set_session_attr(call& c);

// T.38 parameters travel to the gateway in the fields of a media format.
media_fmt get_t38_fmt_from_sdp(const sdp_message_t& sdp);

// May block for 5 s. When the host does not resolve, the account's proxy stands in for it.
std::optional<in_addr> sdp_c_addr_resolver(phone& ua, std::string_view host, const alias* account);

} // namespace gw::sigagent
