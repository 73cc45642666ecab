// The offer/answer negotiator (RFC 3264): the codecs of a line or account, and which of an offer's
// they accept.
#pragma once

#include "sigagent/sipstack/osip.h"

#include <optional>

namespace gw::sigagent {

// One payload format of a media line.
struct rfc3264_media {
    std::string kind;
    std::string protocol;
    std::string payload;
    std::string rtpmap; // "0 PCMU/8000"; may be empty for a static payload type
};

struct osip_rfc3264 {
    std::vector<rfc3264_media> audio;
};

int osip_rfc3264_init(osip_rfc3264& negotiator);
void osip_rfc3264_free(osip_rfc3264& negotiator);
void osip_rfc3264_reset_media(osip_rfc3264& negotiator);
int osip_rfc3264_add_audio_media(osip_rfc3264& negotiator, rfc3264_media media);
bool osip_rfc3264_endof_media(const osip_rfc3264& negotiator, size_t position);
const rfc3264_media* osip_rfc3264_get(const osip_rfc3264& negotiator, size_t position);

// Our codec for an offered payload: by its rtpmap when it has one, else by its number.
const rfc3264_media* osip_rfc3264_find_audio(const osip_rfc3264& negotiator,
                                             std::string_view payload, std::string_view rtpmap);

// The offered formats that we have, in the offer's order and under the offer's numbers.
std::vector<rfc3264_media> osip_rfc3264_match_audio(const osip_rfc3264& negotiator,
                                                    const sdp_media_t& offered);

// The same for the offer's media line at `position`; none past the last.
std::optional<std::vector<rfc3264_media>>
osip_rfc3264_match(const osip_rfc3264& negotiator, const sdp_message_t& offer, int position);

// The start of an answer: the offer's media lines, each still refused and without formats.
sdp_ptr osip_rfc3264_prepare_answer(const sdp_message_t& offer);

// Adds an accepted format to the answer's media line at `position`.
int osip_rfc3264_complete_answer(sdp_message_t& answer, const rfc3264_media& accepted,
                                 int position);

} // namespace gw::sigagent
