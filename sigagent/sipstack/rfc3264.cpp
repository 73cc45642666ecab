#include "sigagent/sipstack/rfc3264.h"

#include "common/text.h"
#include "sigagent/sipstack/sdp_fields.h"

#include <algorithm>

namespace gw::sigagent {
namespace {

constexpr size_t max_audio_media = 100;

// "PCMU/8000" of "0 PCMU/8000".
std::string_view encoding_of(std::string_view rtpmap)
{
    const size_t blank = rtpmap.find(' ');
    return blank == std::string_view::npos ? std::string_view{} : rtpmap.substr(blank + 1);
}

// Loose on purpose: PCMU/8000 is PCMU/8000/1, and peers spell G.723 and G.729 in many ways.
int str_n_cmp(std::string_view a, std::string_view b)
{
    const size_t shorter = std::min(a.size(), b.size());
    const auto both_name = [&](const char* part) { return contains(a, part) && contains(b, part); };
    const bool same = shorter > 0 && iequals(a.substr(0, shorter), b.substr(0, shorter));
    return same || both_name("723") || both_name("729") ? 0 : 1;
}

} // namespace

int osip_rfc3264_init(osip_rfc3264& negotiator)
{
    osip_rfc3264_reset_media(negotiator);
    return 0;
}

void osip_rfc3264_free(osip_rfc3264& negotiator)
{
    negotiator = {};
}

void osip_rfc3264_reset_media(osip_rfc3264& negotiator)
{
    negotiator.audio.clear();
}

int osip_rfc3264_add_audio_media(osip_rfc3264& negotiator, rfc3264_media media)
{
    if (negotiator.audio.size() == max_audio_media)
        return -1;
    negotiator.audio.push_back(std::move(media));
    return 0;
}

bool osip_rfc3264_endof_media(const osip_rfc3264& negotiator, size_t position)
{
    return position >= negotiator.audio.size();
}

const rfc3264_media* osip_rfc3264_get(const osip_rfc3264& negotiator, size_t position)
{
    return osip_rfc3264_endof_media(negotiator, position) ? nullptr : &negotiator.audio[position];
}

const rfc3264_media* osip_rfc3264_find_audio(const osip_rfc3264& negotiator,
                                             std::string_view payload, std::string_view rtpmap)
{
    for (const rfc3264_media& ours : negotiator.audio) {
        if (rtpmap.empty() ? iequals(ours.payload, payload)
                           : str_n_cmp(encoding_of(ours.rtpmap), encoding_of(rtpmap)) == 0)
            return &ours;
    }
    return nullptr;
}

std::vector<rfc3264_media> osip_rfc3264_match_audio(const osip_rfc3264& negotiator,
                                                    const sdp_media_t& offered)
{
    std::vector<rfc3264_media> accepted;
    const std::vector<std::string> rtpmaps = sdp_attributes(offered, "rtpmap");
    for (const char* payload : osip_items<char>(offered.m_payloads)) {
        const std::string prefix = std::string{payload} + ' ';
        const auto mapped = std::find_if(rtpmaps.begin(), rtpmaps.end(),
                                         [&](const auto& map) { return map.starts_with(prefix); });
        const std::string rtpmap = mapped == rtpmaps.end() ? "" : *mapped;
        if (const rfc3264_media* ours = osip_rfc3264_find_audio(negotiator, payload, rtpmap))
            accepted.push_back(
                {ours->kind, ours->protocol, payload, rtpmap.empty() ? ours->rtpmap : rtpmap});
        if (accepted.size() == max_audio_media)
            break;
    }
    return accepted;
}

std::optional<std::vector<rfc3264_media>>
osip_rfc3264_match(const osip_rfc3264& negotiator, const sdp_message_t& offer, int position)
{
    const auto* offered = osip_item<sdp_media_t>(offer.m_medias, position);
    if (!offered)
        return std::nullopt;
    // A line that its offerer disables keeps port 0 in the answer (RFC 3264 section 6).
    if (!iequals(or_empty(offered->m_media), "audio") || sdp_is_secure(*offered) ||
        sdp_is_refused(*offered))
        return std::vector<rfc3264_media>{};
    return osip_rfc3264_match_audio(negotiator, *offered);
}

sdp_ptr osip_rfc3264_prepare_answer(const sdp_message_t& offer)
{
    sdp_ptr answer = osip_make<sdp_message_t>();
    for (const auto* offered : osip_items<sdp_media_t>(offer.m_medias))
        sdp_add_media(*answer, or_empty(offered->m_media), 0, or_empty(offered->m_proto));
    return answer;
}

int osip_rfc3264_complete_answer(sdp_message_t& answer, const rfc3264_media& accepted, int position)
{
    auto* media = osip_item<sdp_media_t>(answer.m_medias, position);
    if (!media)
        return -1;
    sdp_add_payload(*media, accepted.payload);
    sdp_add_attribute(*media, "rtpmap", accepted.rtpmap);
    return 0;
}

} // namespace gw::sigagent
