#include "sigagent/ua/media.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/line/voxtrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/sdp_fields.h"

namespace gw::sigagent {
namespace {

// Every call has one channel, in an RTP session of its own.
constexpr int32_t call_channel_id = 1;
constexpr int32_t call_rtp_session_id = 1;
constexpr auto lookup_limit = 5s;

// T.38 parameters in the fields of a media format.
constexpr uint32_t t38_local_tcf = 0;
constexpr uint32_t t38_transferred_tcf = 1;
constexpr uint16_t t38_redundancy = 0;
constexpr uint16_t t38_fec = 1;
constexpr std::pair<const char*, int> t38_flag_bits[] = {
    {"T38FaxFillBitRemoval", 5}, {"T38FaxTranscodingJBIG", 6}, {"T38FaxTranscodingMMR", 7}};

enum class addresses { remote_only, both };

// What aim_channel gives when the far end names no place: the channel sends where it did.
constexpr int kept_target = 1;

int failed()
{
    LOG_FAILED();
    return -1;
}

channel_info channel_of(const call& c)
{
    return {.channel_id = c.media_channel,
            .rtp_session_id = call_rtp_session_id,
            .mode = channel_sends | channel_receives};
}

// A scrambler that the gateway refuses fails the step: the call must not go out in the clear.
int set_scrambler_attributes(call& c)
{
    for (const auto set : {fast_crypt_set_session_attr, vos_crypt_set_session_attr,
                           n2c_crypt_set_session_attr, ecm_crypt_set_session_attr}) {
        if (set(c) < 0)
            return failed();
    }
    return 0;
}

int open_session(call& c)
{
    LOG("open media");
    const int slot = voxcli_call_create_session(c, 0);
    if (slot < 0)
        return failed();
    LOG("session id = %d", slot);
    c.media_channel = call_channel_id;
    c.channel_target.reset();
    return 0;
}

// The gateway binds its RTP socket on the interface that leads to `first_hop`.
int open_channel(call& c, const sockaddr_in& first_hop)
{
    channel_info info = channel_of(c);
    info.remote_rtcp = first_hop;
    return voxcli_call_open_channel(c, info) < 0 ? FAIL_WITH("open channel error!") : 0;
}

vox_item* find_codec(vox_codec_map& map, const sdp_media_t& media)
{
    for (const char* payload : osip_items<char>(media.m_payloads)) {
        LOG("find payload type: %s", payload);
        if (vox_item* row = find_vox_item_by_pt(map, parse_int(payload).value_or(-1)))
            return row;
    }
    for (const std::string& rtpmap : sdp_attributes(media, "rtpmap")) {
        if (vox_item* row = find_vox_item_by_sdp(map, trim(rtpmap.substr(rtpmap.find(' ') + 1))))
            return row;
    }
    return nullptr;
}

// The first codec of the SDP that the agent knows, in the gateway's terms.
std::optional<media_fmt> audio_format(phone& ua, const sdp_message_t& sdp)
{
    for (const sdp_media_t* media : sdp_streams_of_kind(sdp, "audio")) {
        const vox_item* row = find_codec(ua.vox_map, *media);
        if (!row)
            continue;
        const std::string_view sdp_name = row->sdp_name;
        media_fmt format{.name = row->reported_name,
                         .payload_type = row->payload_type,
                         .clock_rate = leading_uint(sdp_name.substr(sdp_name.find('/') + 1)),
                         .bytes_per_frame = row->bytes_per_frame,
                         .frames_per_packet = row->frames_per_packet,
                         .ms_per_frame = row->ms_per_frame};
        if (const int64_t ptime = sdp_media_ptime(*media); ptime > 0) {
            const int64_t frames = (ptime + row->ms_per_frame / 2) / row->ms_per_frame;
            format.frames_per_packet =
                static_cast<uint16_t>(std::clamp<int64_t>(frames, 1, 0xffff));
        }
        return format;
    }
    LOG("no codec matches the gateway");
    return std::nullopt;
}

// Where a line of that kind receives: `taken` when it can carry media, else the first that can.
// SRTP and refused lines carry nothing.
std::optional<sockaddr_in> rtp_address(const call& c, const sdp_message_t* sdp,
                                       std::string_view kind, const sdp_media_t* taken = nullptr)
{
    if (!sdp)
        return std::nullopt;
    const auto streams = sdp_streams_of_kind(*sdp, kind);
    const sdp_media_t* media = std::ranges::count(streams, taken) > 0 ? taken
                               : streams.empty()                      ? nullptr
                                                                      : streams.front();
    if (!media)
        return std::nullopt;
    LOG("media %s", media->m_media);
    const auto host = sdp_c_addr_resolver(phone_of(c), sdp_media_address(*sdp, *media), c.alias);
    if (!host)
        return std::nullopt;
    return make_address(*host, static_cast<uint16_t>(leading_int(media->m_port)));
}

// The peer's line that the negotiated audio answers, or answers to: the one in its place (RFC
// 3264 section 6). The offer may have audio lines before it that we could not take.
const sdp_media_t* remote_audio_line(const call& c, const sdp_message_t& negotiated)
{
    const auto streams = sdp_streams_of_kind(negotiated, "audio");
    if (!c.remote_sdp || streams.empty())
        return nullptr;
    const auto lines = osip_items<sdp_media_t>(negotiated.m_medias);
    const auto position = std::ranges::find(lines, streams.front()) - lines.begin();
    return osip_item<sdp_media_t>(c.remote_sdp->m_medias, static_cast<int>(position));
}

// The hold address of old (RFC 3264 section 8.4), or a refused stream, names no place to send to.
bool names_no_place(const sockaddr_in& target)
{
    return target.sin_addr.s_addr == htonl(INADDR_ANY) || port_of(target) == 0;
}

std::optional<sockaddr_in> rtcp_beside(const std::optional<sockaddr_in>& rtp)
{
    if (!rtp)
        return std::nullopt;
    return make_address(rtp->sin_addr, static_cast<uint16_t>(port_of(*rtp) + 1));
}

int aim_channel(call& c, std::string_view kind, media_fmt format, addresses which,
                const sdp_media_t* remote_line = nullptr)
{
    channel_info info = channel_of(c);
    info.remote_rtp = rtp_address(c, c.remote_sdp.get(), kind, remote_line);
    if (!info.remote_rtp)
        return failed();
    // Sent to 0.0.0.0, the audio would reach a port of this very host. The gateway keeps the
    // addresses that a request leaves out.
    const bool nowhere = names_no_place(*info.remote_rtp);
    if (nowhere)
        info.remote_rtp.reset();
    info.remote_rtcp = rtcp_beside(info.remote_rtp);
    if (which == addresses::both) {
        info.local_rtp = rtp_address(c, c.local_sdp.get(), kind);
        info.local_rtcp = rtcp_beside(info.local_rtp);
    }
    info.format = std::move(format);
    if (voxcli_call_set_channel_info(c, info) != 0)
        return failed();
    if (nowhere)
        return kept_target;
    c.channel_target = info.remote_rtp;
    return 0;
}

int aim_audio_channel(call& c, const sdp_message_t* negotiated, addresses which)
{
    if (!negotiated)
        return failed();
    auto format = audio_format(phone_of(c), *negotiated);
    return format ? aim_channel(c, "audio", std::move(*format), which,
                                remote_audio_line(c, *negotiated))
                  : -1;
}

int aim_t38_channel(call& c, const sdp_message_t* negotiated, t38_role role, addresses which)
{
    if (!negotiated || set_scrambler_attributes(c) < 0)
        return failed();
    media_fmt format = get_t38_fmt_from_sdp(*negotiated);
    format.name = "t38fax";
    format.ratio = static_cast<uint32_t>(role);
    format.clock_rate = t38_transferred_tcf;
    c.t38_pending = false;
    return aim_channel(c, "image", std::move(format), which);
}

void read_t38_attributes(const sdp_media_t& image, media_fmt& format)
{
    for (const auto& value : sdp_attributes(image, "T38FaxVersion"))
        format.payload_type = static_cast<uint8_t>(leading_uint(value, 0));
    for (const auto& [name, bit] : t38_flag_bits) {
        for (const auto& value : sdp_attributes(image, name))
            format.ratio |= leading_uint(value, 0) << bit;
    }
    for (const auto& value : sdp_attributes(image, "T38FaxRateManagement"))
        format.clock_rate = iequals(value, "transferredTCF") ? t38_transferred_tcf : t38_local_tcf;
    for (const auto& value : sdp_attributes(image, "T38FaxMaxBuffer"))
        format.bytes_per_frame = static_cast<uint16_t>(leading_uint(value, 0));
    for (const auto& value : sdp_attributes(image, "T38FaxMaxDatagram"))
        format.samples_per_frame = static_cast<uint16_t>(leading_uint(value, 0));
    for (const auto& value : sdp_attributes(image, "T38FaxUdpEC"))
        format.frames_per_packet = iequals(value, "t38UDPFEC") ? t38_fec : t38_redundancy;
}

int set_mode(call* c, channel_mode mode)
{
    return c ? voxcli_call_set_channel_enable(*c, mode) : -1;
}

// A stream that we answered recvonly or inactive carries none of our audio (RFC 3264 section 6.1).
channel_mode answered_mode(const sdp_message_t& negotiated)
{
    return sdp_audio_sends(negotiated) ? channel_mode::on : channel_mode::off;
}

} // namespace

int fast_crypt_set_session_attr(call& c)
{
    if (!settings_of(c).gi_fast_crypt || !c.remote_sdp)
        return 0;
    const auto key_type = sdp_key_type(*c.remote_sdp);
    if (!key_type)
        return 0;
    return voxcli_call_set_session_attr(c, "crypt", *key_type == acrypt_key_type ? *key_type : "");
}

int vos_crypt_set_session_attr(call& c)
{
    if (!settings_of(c).gi_vos_crypt)
        return 0;
    voxcli_call_set_session_attr(c, "callReferenceValue", std::to_string(c.vos_key));
    return voxcli_call_set_session_attr(c, "crypt", "VOS2000");
}

int n2c_crypt_set_session_attr(call& c)
{
    return settings_of(c).gi_n2c_crypt ? voxcli_call_set_session_attr(c, "crypt", "N2C") : 0;
}

int ecm_crypt_set_session_attr(call& c)
{
    return settings_of(c).gi_ecm_crypt ? voxcli_call_set_session_attr(c, "crypt", "ECM") : 0;
}

int call_open_media(call& c, bool caller_is_local)
{
    sockaddr_in first_hop = phone_of(c).server_addr;
    if (caller_is_local)
        first_hop.sin_addr.s_addr = htonl(INADDR_ANY);
    open_session(c);
    return open_channel(c, first_hop);
}

int call_close_media(call& c)
{
    LOG("call close media");
    voxcli_call_close_session(c);
    c.channel_target.reset();
    return 0;
}

const channel_info* call_get_channel_info(const call& c)
{
    return voxcli_call_get_channel_info(c);
}

int phone_open_media(call* c)
{
    if (!c || open_session(*c) < 0 || set_scrambler_attributes(*c) < 0)
        return -1;
    return open_channel(*c, phone_of(*c).server_addr);
}

int phone_init_media(call* c, codec_source source, media_start start)
{
    if (!c || !c->remote_sdp)
        return failed();
    LOG("phone init media");
    if (set_scrambler_attributes(*c) < 0)
        return -1;

    const bool answered = source == codec_source::local_sdp;
    const sdp_ptr would_answer = answered ? nullptr : line_create_local_sdp(*c, *c->remote_sdp);
    const sdp_message_t* negotiated = (answered ? c->local_sdp : would_answer).get();
    const int aimed = aim_audio_channel(*c, negotiated, addresses::remote_only);
    if (aimed < 0)
        return -1;
    // A far end that names no place takes none of our audio.
    const channel_mode mode = aimed == kept_target ? channel_mode::off : answered_mode(*negotiated);
    if (start == media_start::enabled && set_mode(c, mode) < 0)
        return -1;
    phone_set_rfc2833_channel_info(c);
    return 0;
}

int phone_follow_far_end(call* c, codec_source source)
{
    if (!c || !c->remote_sdp || !c->channel_target)
        return 0;
    // An answer of the far end has its audio first, where our offer had it.
    const sdp_media_t* line = source == codec_source::local_sdp && c->local_sdp
                                  ? remote_audio_line(*c, *c->local_sdp)
                                  : nullptr;
    const auto target = rtp_address(*c, c->remote_sdp.get(), "audio", line);
    // A hold of old names no place, and the channel keeps the far end's for the retrieve.
    if (!target || names_no_place(*target) || same_endpoint(*target, *c->channel_target))
        return 0;
    LOG("the far end moved its audio to %s", endpoint_text(*target).c_str());
    return phone_init_media(c, source, media_start::disabled);
}

int phone_set_channel_info(call* c)
{
    if (!c || set_scrambler_attributes(*c) < 0)
        return failed();
    if (aim_audio_channel(*c, c->remote_sdp.get(), addresses::both) < 0)
        return -1;
    phone_set_rfc2833_channel_info(c);
    return 0;
}

int phone_set_rfc2833_channel_info(call* c)
{
    const auto type = c && c->remote_sdp ? get_sdp_payload_type(*c->remote_sdp) : std::nullopt;
    if (!type)
        return FAIL_WITH("the peer offers no telephone events");
    // The peer's numbers are those it receives with (RFC 3264, 5.1); our later offers keep it.
    c->dtmf_payload_type = *type;
    channel_info info = channel_of(*c);
    info.mode = 0;
    info.format = media_fmt{.name = "rfc2833", .payload_type = static_cast<uint8_t>(*type)};
    LOG("name:%s payload type:%d", info.format->name.c_str(), *type);
    return voxcli_call_set_channel_info(*c, info);
}

std::optional<int> peer_event_payload_type(const call& c)
{
    const sdp_media_t* line = c.local_sdp ? remote_audio_line(c, *c.local_sdp) : nullptr;
    return line ? sdp_event_payload_type(*line) : std::nullopt;
}

int phone_init_t38_media(call* c, codec_source source, t38_role role)
{
    if (!c)
        return failed();
    LOG("phone init T38Fax media");
    const bool answered = source == codec_source::local_sdp;
    LOG("%s", answered ? "use local sdp" : "use remote sdp");
    if (aim_t38_channel(*c, (answered ? c->local_sdp : c->remote_sdp).get(), role,
                        addresses::remote_only) < 0)
        return -1;
    return set_mode(c, channel_mode::on);
}

int phone_set_t38_channel_info(call* c, t38_role role)
{
    if (!c)
        return failed();
    return aim_t38_channel(*c, c->remote_sdp.get(), role, addresses::both) < 0 ? -1 : 0;
}

media_fmt get_t38_fmt_from_sdp(const sdp_message_t& sdp)
{
    media_fmt format;
    for (const sdp_media_t* image : sdp_media_of_kind(sdp, "image"))
        read_t38_attributes(*image, format);
    return format;
}

int phone_enable_media(call* c)
{
    LOG("enable media");
    if (!c || set_scrambler_attributes(*c) < 0)
        return -1;
    return set_mode(c, far_end_takes_audio(*c) ? channel_mode::on : channel_mode::off);
}

bool far_end_takes_audio(const call& c)
{
    return !c.remote_sdp || sdp_audio_receives(*c.remote_sdp);
}

int phone_disable_media(call* c)
{
    return set_mode(c, channel_mode::off);
}

int phone_enable_media_conf(call* c)
{
    if (set_mode(c, channel_mode::off) < 0)
        return FAIL_WITH("disable media error!");
    return set_mode(c, channel_mode::conference) < 0 ? FAIL_WITH("enable conference error!") : 0;
}

int phone_close_channel(call* c)
{
    if (!c)
        return -1;
    c->channel_target.reset();
    return voxcli_call_close_channel(*c);
}

int phone_close_media(call* c)
{
    if (!c)
        return -1;
    LOG("phone close media");
    voxcli_call_close_session(*c);
    c->channel_target.reset();
    return 0;
}

std::optional<in_addr> sdp_c_addr_resolver(phone& ua, std::string_view host, const alias* account)
{
    resolver& dns = app_of(ua).resolver;
    const std::string name = split_host_port(host).host;
    if (const auto address = resolver_find(dns, name, lookup_limit))
        return address;
    LOG("get server domain %s error!", name.c_str());
    if (!account)
        return std::nullopt;

    const std::string proxy = split_host_port(account->proxy).host;
    const auto dotted = parse_ipv4(proxy);
    return dotted ? dotted : resolver_lookup(dns, proxy);
}

} // namespace gw::sigagent
