/*
 * Builds the session descriptions of a call: offers, answers, hold offers and T.38 fax. Codecs are
 * first loaded into a negotiator, a line's from its media gateway or an account's from its
 * settings; offers list them, and answers match them against what the peer offers. The RTP address
 * comes from the call's media channel, which must exist before anything but a hold offer is built.
 * A builder returns null when it cannot describe the session, so callers have to check. Answering
 * also changes state: the call's telephone-event number or t38_pending, and the packet time in the
 * settings.
 */
#include "sigagent/line/sdp.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/ua/media.h"

#include <algorithm>

namespace gw::sigagent {
namespace {

constexpr char event_encoding[] = "telephone-event/8000";

bool sends_events(const settings& config)
{
    return config.gi_outband_dtmf_type == dtmf_method::rfc2833;
}

// Each codec enters once, under the first name that a device gives it.
int load_negotiator(osip_rfc3264& negotiator, app& agent, std::span<const device_info> devices)
{
    // Both are emptied first: an in_use mark left from an earlier load would keep that codec out
    // of this one.
    osip_rfc3264_reset_media(negotiator);
    vox_map_reset(agent.phone.vox_map);
    for (const device_info& device : devices) {
        for (const media_fmt& codec : device.formats) {
            vox_item* row = find_vox_item_by_vox(agent.phone.vox_map, codec.name);
            // A device that is not audio, or a name that the map does not know, is skipped and
            // does not fail the load.
            if (device.kind != device_kind::audio || !row || row->in_use)
                continue;
            row->reported_name = codec.name;
            row->in_use = true;
            add_media(negotiator, row->payload_type, row->sdp_name);
        }
    }
    // No device reports telephone events here; they enter under the configured number.
    if (sends_events(agent.settings))
        add_media(negotiator, agent.settings.gi_dtmf_pt, event_encoding);
    for (const rfc3264_media& media : negotiator.audio)
        LOG("codec %s", media.rtpmap.c_str());
    return 0;
}

const osip_rfc3264& negotiator_of(const call& c)
{
    const alias* account = c.alias ? c.alias : c.line.alias;
    // The call's own account goes before the line's, but its codecs count only with gi_alias_codec
    // on. In all other cases the codecs of the line's gateway apply.
    return account && settings_of(c).gi_alias_codec ? account->rfc3264 : c.line.rfc3264;
}

std::optional<sockaddr_in> local_rtp_of(const call& c)
{
    // Empty both when the call has no channel and when the channel has no address yet.
    const channel_info* channel = call_get_channel_info(c);
    return channel ? channel->local_rtp : std::nullopt;
}

// The v=, o=, s=, c= and t= lines.
void describe_session(sdp_message_t& sdp, const call& c, const sockaddr_in& rtp)
{
    const std::string& agent_name = phone_of(c).user_agent;
    const std::string host = host_text(rtp.sin_addr);
    // The time in seconds serves as session id and as first version; line_create_hold_sdp counts
    // on from it.
    const std::string now = std::to_string(wall_seconds().time_since_epoch().count());

    sdp_message_v_version_set(&sdp, osip_text("0"));
    // The fields of an origin line are told apart by blanks.
    std::string user = agent_name.empty() ? "QRN" : agent_name;
    std::replace(user.begin(), user.end(), ' ', '_');
    sdp_message_o_origin_set(&sdp, osip_text(user), osip_text(now), osip_text(now), osip_text("IN"),
                             osip_text("IP4"), osip_text(host));
    sdp_message_s_name_set(&sdp, osip_text(agent_name.empty() ? "QRN Session" : agent_name));
    // Position -1 puts the address at session level, where it holds for every media line.
    sdp_message_c_connection_add(&sdp, -1, osip_text("IN"), osip_text("IP4"), osip_text(host),
                                 nullptr, nullptr);
    sdp_message_t_time_descr_add(&sdp, osip_text("0"), osip_text("0"));
}

void add_acrypt_key(const settings& config, sdp_message_t& sdp)
{
    // The media lines have to be in place before this runs, since a description without any gets
    // no key. A key on the first media line is left to stand alone.
    const auto* first = osip_item<sdp_media_t>(sdp.m_medias);
    if (config.gi_fast_crypt && first && !first->k_key)
        sdp_message_k_key_set(&sdp, 0, osip_text(acrypt_key_type), nullptr);
}

sdp_ptr create_offer(const call& c, const sockaddr_in& rtp)
{
    sdp_ptr offer = osip_make<sdp_message_t>();
    const osip_rfc3264& negotiator = negotiator_of(c);
    for (size_t i = 0; !osip_rfc3264_endof_media(negotiator, i); ++i) {
        const rfc3264_media& codec = *osip_rfc3264_get(negotiator, i);
        // Codecs of one kind share a media line: of three audio codecs the first creates the line,
        // and the other two only add a payload and an rtpmap to it.
        const auto lines = sdp_media_of_kind(*offer, codec.kind);
        sdp_media_t& media = lines.empty()
                                 ? sdp_add_media(*offer, codec.kind, port_of(rtp), codec.protocol)
                                 : *lines.front();
        // Telephone events keep the number that the call has given them (RFC 3264, 8.3.2).
        const bool events = is_event_encoding(codec.rtpmap);
        // If the call uses 101 for events while the negotiator holds 96, the offer says 101 in
        // both the payload list and the rtpmap.
        const std::string payload = events ? std::to_string(c.dtmf_payload_type) : codec.payload;
        sdp_add_payload(media, payload);
        sdp_add_attribute(media, "rtpmap",
                          events ? format("%s %s", payload.c_str(), event_encoding) : codec.rtpmap);
    }
    describe_session(*offer, c, rtp);
    // This looks for the event payload in the finished media lines, so it must follow the loop.
    filter_sdp(settings_of(c), *offer);
    return offer;
}

// Accepts the first media line of the offer on which we have a codec, and returns it.
sdp_media_t* accept_audio(const osip_rfc3264& negotiator, const sdp_message_t& offer,
                          sdp_message_t& answer)
{
    for (int position = 0;; ++position) {
        const auto accepted = osip_rfc3264_match(negotiator, offer, position);
        if (!accepted) {
            LOG("no match audio codec");
            return nullptr;
        }
        for (const rfc3264_media& codec : *accepted) {
            LOG("media:%s:%s:%s", codec.kind.c_str(), codec.protocol.c_str(), codec.rtpmap.c_str());
            if (osip_rfc3264_complete_answer(answer, codec, position) < 0) {
                LOG("complete answer error!");
                return nullptr;
            }
        }
        if (!accepted->empty())
            return osip_item<sdp_media_t>(answer.m_medias, position);
    }
}

// The offer has no telephone events at 8000 Hz, so the answer names ours. Their number is the one
// that the call has used for them, unless the offer gives it to another format: a number keeps its
// meaning for the whole session (RFC 3264, 8.3.2).
void add_own_events(call& c, const sdp_message_t& offer, sdp_media_t& audio)
{
    // The range that RTP leaves for numbers assigned within a session.
    constexpr int first_dynamic = 96;
    constexpr int last_dynamic = 127;
    std::vector<int> taken;
    // The numbers of all media lines count as taken, not just those of the audio line.
    for (const auto* media : osip_items<sdp_media_t>(offer.m_medias)) {
        for (const char* payload : osip_items<char>(media->m_payloads))
            taken.push_back(leading_int(payload));
    }
    const auto is_free = [&](int type) { return std::ranges::find(taken, type) == taken.end(); };
    int type = c.dtmf_payload_type;
    // The call's own number is tried first. If it is 101 and the offer uses 101 and 96 for other
    // formats, the loop tries 96, finds it taken, and stops with 97.
    for (int candidate = first_dynamic; !is_free(type) && candidate <= last_dynamic; ++candidate)
        type = candidate;
    // With the whole range taken, the answer goes out without telephone events.
    if (!is_free(type))
        return;
    sdp_add_attribute(audio, "rtpmap", format("%d %s", type, event_encoding));
    sdp_add_payload(audio, std::to_string(type));
}

// Even a refused media line must name a format (RFC 3264 section 6).
void name_refused_formats(const sdp_message_t& offer, sdp_message_t& answer)
{
    const auto offered = osip_items<sdp_media_t>(offer.m_medias);
    const auto answered = osip_items<sdp_media_t>(answer.m_medias);
    // Offer and answer are walked by one index, so the answer must not have more lines than the
    // offer.
    for (size_t i = 0; i < answered.size(); ++i) {
        const char* first = osip_item<char>(offered[i]->m_payloads);
        // Only a line without formats is filled, so the accepted line must have its own before
        // this runs.
        if (first && osip_list_size(&answered[i]->m_payloads) == 0)
            sdp_add_payload(*answered[i], first);
    }
}

// The line of `to` in the place that `line` has in `from`: an answer's lines answer the offer's
// in their order (RFC 3264 section 6).
sdp_media_t& line_in_place(const sdp_message_t& from, const sdp_media_t& line,
                           const sdp_message_t& to)
{
    const auto lines = osip_items<sdp_media_t>(from.m_medias);
    // The search compares addresses: `line` must be an element of `from`, not a copy, and `to`
    // must have a line in that place.
    const auto position = std::find(lines.begin(), lines.end(), &line) - lines.begin();
    return *osip_item<sdp_media_t>(to.m_medias, static_cast<int>(position));
}

// We receive what the offerer sends and send what it receives (RFC 3264 section 6.1). Without
// an attribute the answer is sendrecv, as the offer was.
void answer_direction(const sdp_message_t& offer, const sdp_media_t& offered, sdp_media_t& answered)
{
    using enum sdp_direction;
    constexpr std::pair<sdp_direction, sdp_direction> answers[] = {
        {sendonly, recvonly}, {recvonly, sendonly}, {inactive, inactive}};
    const sdp_direction asked = sdp_media_direction(offer, offered);
    for (const auto& [offered_as, answered_as] : answers) {
        if (asked == offered_as)
            sdp_add_attribute(answered, sdp_direction_name(answered_as));
    }
}

sdp_ptr describe_t38(call& c, sdp_ptr sdp, const sockaddr_in& rtp)
{
    describe_session(*sdp, c, rtp);
    add_acrypt_key(settings_of(c), *sdp);
    // Set only when nothing can fail any more, so a fax that cannot be described leaves the call
    // unmarked.
    c.t38_pending = true;
    return sdp;
}

// Our fax offer has its image line alone. An answer takes the offer's first image stream and
// refuses every other line in its place (RFC 3264 section 6).
sdp_ptr create_t38(call& c, const sdp_message_t* offer)
{
    const auto rtp = local_rtp_of(c);
    if (!rtp) {
        LOG("cannot get channel info");
        return nullptr;
    }
    if (!offer) {
        sdp_ptr sdp = osip_make<sdp_message_t>();
        sdp_add_payload(sdp_add_media(*sdp, "image", port_of(*rtp), "udptl"), "t38");
        return describe_t38(c, std::move(sdp), *rtp);
    }
    const auto images = sdp_streams_of_kind(*offer, "image");
    if (images.empty())
        return nullptr;
    sdp_ptr sdp = osip_rfc3264_prepare_answer(*offer);
    sdp_media_t& image = line_in_place(*offer, *images.front(), *sdp);
    sdp_add_payload(image, "t38");
    name_refused_formats(*offer, *sdp);
    // Every port goes to 0 first, which refuses all lines, and then the image line alone gets its
    // port back. In the opposite order the fax would be refused too.
    media_port_set(*sdp);
    osip_replace(image.m_port, std::to_string(port_of(*rtp)));
    return describe_t38(c, std::move(sdp), *rtp);
}

void note_ptime(settings& config, const sdp_message_t& offer)
{
    // The value stays in the settings, so filter_sdp also writes it into later descriptions. An
    // offer that names no packet time keeps the former value.
    if (const int ptime = sdp_get_ptime(offer); ptime > 0)
        config.gi_set_ptime = ptime;
}

} // namespace

int line_media_init(line& l)
{
    // Fails with -1 as long as the line has no gateway information.
    return l.vox_info ? load_negotiator(l.rfc3264, app_of(l), l.vox_info->devices) : -1;
}

int alias_media_init(alias& account)
{
    // The account's settings are presented as a single device, so that both kinds of negotiator
    // are loaded by the same code.
    const device_info preferred = build_vox_info(settings_of(account), account.id, "alias");
    return load_negotiator(account.rfc3264, app_of(account), {&preferred, 1});
}

int add_media(osip_rfc3264& negotiator, int payload_type, std::string_view name)
{
    // The rtpmap repeats the number: type 0 with the name PCMU/8000 becomes "0 PCMU/8000".
    const std::string payload = std::to_string(payload_type);
    if (osip_rfc3264_add_audio_media(
            negotiator, {"audio", "RTP/AVP", payload, payload + ' ' + std::string{name}}) < 0)
        return FAIL_WITH("media init error!");
    return 0;
}

sdp_ptr line_create_sdp(line& l)
{
    if (!l.cur_call) {
        LOG("current call is NULL");
        return nullptr;
    }
    const auto rtp = local_rtp_of(*l.cur_call);
    if (!rtp) {
        LOG("cannot get channel info");
        return nullptr;
    }
    sdp_ptr offer = create_offer(*l.cur_call, *rtp);
    // The key can be added only now, because add_acrypt_key looks at the first media line.
    add_acrypt_key(settings_of(l), *offer);
    return offer;
}

sdp_ptr line_create_sdp_with_call(call& c)
{
    const auto rtp = local_rtp_of(c);
    if (!rtp) {
        LOG("get channel info error!");
        return nullptr;
    }
    // The call need not be the line's current one, and this offer gets no key line.
    return create_offer(c, *rtp);
}

sdp_ptr line_create_t38_sdp(call& c)
{
    return create_t38(c, nullptr);
}

sdp_ptr line_create_hold_sdp(sdp_message_t& local)
{
    sdp_ptr hold = osip_copy(&local);
    if (!hold || !hold->c_connection) {
        LOG("sdp message init error!");
        return nullptr;
    }
    // Each new description needs a higher version than the last. With 100 in `local`, the hold
    // goes out as 101 and `local` moves to 102, so that resuming with it is newer than the hold. A
    // missing version counts as 0.
    const long long version = std::atoll(or_empty(local.o_sess_version));
    osip_replace(hold->o_sess_version, std::to_string(version + 1));
    osip_replace(local.o_sess_version, std::to_string(version + 2));
    // The hold is stated twice, by the connection address and by the direction.
    osip_replace(hold->c_connection->c_addr, sdp_hold_address);
    sdp_set_audio_direction(*hold, sdp_direction::sendonly);
    return hold;
}

sdp_ptr line_create_local_sdp(call& c, const sdp_message_t& offer)
{
    settings& config = settings_of(c);
    note_ptime(config, offer);
    const auto rtp = local_rtp_of(c);
    if (!rtp)
        return nullptr;

    sdp_ptr answer = osip_rfc3264_prepare_answer(offer);
    sdp_media_t* audio = accept_audio(negotiator_of(c), offer, *answer);
    if (!audio)
        return nullptr;
    if (sends_events(config) && !sdp_event_payload_type(*audio))
        add_own_events(c, offer, *audio);
    // Telephone events alone carry no speech, so such a match counts as no match.
    if (osip_list_size(&audio->m_payloads) == 1 && sdp_event_payload_type(*audio)) {
        LOG("only dtmf payload matched!");
        return nullptr;
    }
    // Our later offers keep the number that the answer gives telephone events (RFC 3264, 8.3.2).
    if (const auto type = sdp_event_payload_type(*audio))
        c.dtmf_payload_type = *type;

    name_refused_formats(offer, *answer);
    // The accepted line may stand anywhere in the offer, so the direction is read from the offer's
    // line in the same place.
    answer_direction(offer, line_in_place(*answer, *audio, offer), *audio);
    describe_session(*answer, c, *rtp);
    // Refuses every line, then reopens the accepted one, so a second audio line in the offer stays
    // refused.
    media_port_set(*answer);
    osip_replace(audio->m_port, std::to_string(port_of(*rtp)));
    sdp_set_acrypt_key(config, *answer, &offer);
    // Has to come after the port is set: filter_sdp passes over refused lines, and the audio line
    // would still count as one.
    filter_sdp(config, *answer);
    return answer;
}

sdp_ptr call_create_local_sdp(call& c, const sdp_message_t& offer)
{
    note_ptime(settings_of(c), offer);
    // An image stream decides for fax even when the offer has audio as well. On a line without t38
    // the same offer is answered as speech.
    return is_t38(c.line, offer) ? call_create_t38_sdp(c, offer) : line_create_local_sdp(c, offer);
}

sdp_ptr call_create_t38_sdp(call& c, const sdp_message_t& offer)
{
    return create_t38(c, &offer);
}

// An image line at port 0 asks for no fax: a phone that returns to speech sends one (RFC 3264
// section 8.2).
bool is_t38(const line& l, const sdp_message_t& sdp)
{
    return l.t38 && !sdp_streams_of_kind(sdp, "image").empty();
}

void sdp_set_acrypt_key(const settings& config, sdp_message_t& answer, const sdp_message_t* offer)
{
    // Without an offer, or with gi_fast_crypt off, there is no key type and the answer stays as it
    // is. A key of another type gets no key line in return.
    const auto key_type = config.gi_fast_crypt && offer ? sdp_key_type(*offer) : std::nullopt;
    if (!key_type)
        return;
    LOG("key type: %s", key_type->c_str());
    if (*key_type == acrypt_key_type)
        add_acrypt_key(config, answer);
}

void filter_sdp(const settings& config, sdp_message_t& sdp)
{
    for (sdp_media_t* audio : sdp_media_of_kind(sdp, "audio")) {
        if (sdp_is_refused(*audio))
            continue;
        // Events 0 to 15 are the sixteen DTMF keys: the digits, star, hash and A to D. For number
        // 101 the text is "101 0-15".
        if (const auto type = sdp_event_payload_type(*audio))
            sdp_add_attribute(*audio, "fmtp", format("%d 0-15", *type));
        if (config.gi_set_ptime > 0)
            sdp_add_attribute(*audio, "ptime", std::to_string(config.gi_set_ptime));
    }
}

void media_port_set(sdp_message_t& sdp)
{
    // Port 0 refuses a media line, so the caller must afterwards set the port of the line that it
    // accepts.
    for (sdp_media_t* media : osip_items<sdp_media_t>(sdp.m_medias))
        osip_replace(media->m_port, "0");
}

} // namespace gw::sigagent
