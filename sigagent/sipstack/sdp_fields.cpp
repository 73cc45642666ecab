#include "sigagent/sipstack/sdp_fields.h"

#include "common/text.h"

#include <algorithm>

namespace gw::sigagent {

sdp_ptr sdp_parse(std::string_view text)
{
    // The library may read past the end of a last line that does not end in CRLF.
    std::string lines;
    for (text = text.substr(0, text.find('\0')); !text.empty();)
        lines.append(take_line(text)).append("\r\n");

    // Its lists take quadratic time to fill, so one offer could stall the agent for seconds.
    constexpr ptrdiff_t most_words = 2048;
    const auto words =
        std::count_if(lines.begin(), lines.end(), [](char c) { return c == ' ' || c == '\n'; });
    return words <= most_words ? osip_read<sdp_message_t>(lines) : nullptr;
}

std::string sdp_session_address(const sdp_message_t& sdp)
{
    return sdp.c_connection ? or_empty(sdp.c_connection->c_addr) : "";
}

std::string sdp_media_address(const sdp_message_t& sdp, const sdp_media_t& media)
{
    const auto* own = osip_item<sdp_connection_t>(media.c_connections);
    return own && own->c_addr ? own->c_addr : sdp_session_address(sdp);
}

std::vector<sdp_media_t*> sdp_media_of_kind(const sdp_message_t& sdp, std::string_view kind)
{
    auto lines = osip_items<sdp_media_t>(sdp.m_medias);
    std::erase_if(lines,
                  [&](const auto* media) { return !iequals(or_empty(media->m_media), kind); });
    return lines;
}

std::vector<std::string> sdp_attributes(const sdp_media_t& media, std::string_view name)
{
    std::vector<std::string> values;
    for (const auto* attribute : osip_items<sdp_attribute_t>(media.a_attributes)) {
        if (iequals(or_empty(attribute->a_att_field), name))
            values.emplace_back(or_empty(attribute->a_att_value));
    }
    return values;
}

int sdp_get_ptime(const sdp_message_t& sdp)
{
    for (const auto* media : sdp_media_of_kind(sdp, "audio")) {
        if (const int ptime = sdp_media_ptime(*media); ptime > 0)
            return ptime;
    }
    return 0;
}

int sdp_media_ptime(const sdp_media_t& media)
{
    const auto values = sdp_attributes(media, "ptime");
    return values.empty() ? 0 : leading_int(values.front());
}

std::optional<int> get_sdp_payload_type(const sdp_message_t& sdp, std::string_view kind)
{
    for (const auto* media : sdp_media_of_kind(sdp, kind)) {
        if (const auto type = sdp_event_payload_type(*media))
            return type;
    }
    return std::nullopt;
}

std::optional<int> sdp_event_payload_type(const sdp_media_t& media)
{
    for (const std::string& rtpmap : sdp_attributes(media, "rtpmap")) {
        if (is_event_encoding(rtpmap))
            return leading_int(rtpmap);
    }
    return std::nullopt;
}

bool is_event_encoding(std::string_view rtpmap)
{
    // "101 telephone-event/8000", perhaps with a channel count; names are case-blind (RFC 4566).
    const size_t blank = rtpmap.find(' ');
    if (blank == std::string_view::npos)
        return false;
    std::string_view encoding = trim(rtpmap.substr(blank + 1));
    const size_t slash = encoding.find('/');
    return slash != std::string_view::npos &&
           iequals(encoding.substr(0, slash), "telephone-event") &&
           leading_int(encoding.substr(slash + 1)) == telephone_event_rate;
}

std::optional<std::string> sdp_key_type(const sdp_message_t& sdp)
{
    const auto* first = osip_item<sdp_media_t>(sdp.m_medias);
    if (!first || !first->k_key)
        return std::nullopt;
    return or_empty(first->k_key->k_keytype);
}

bool sdp_is_secure(const sdp_media_t& media)
{
    return iequals(or_empty(media.m_proto), "RTP/SAVP");
}

sdp_media_t& sdp_add_media(sdp_message_t& sdp, std::string_view kind, uint16_t port,
                           std::string_view protocol)
{
    sdp_message_m_media_add(&sdp, osip_text(kind), osip_text(std::to_string(port)), nullptr,
                            osip_text(protocol));
    return *osip_items<sdp_media_t>(sdp.m_medias).back();
}

void sdp_add_payload(sdp_media_t& media, std::string_view payload)
{
    osip_list_add(&media.m_payloads, osip_text(payload), -1);
}

void sdp_add_attribute(sdp_media_t& media, std::string_view name, std::string_view value)
{
    sdp_attribute_t* attribute = nullptr;
    sdp_attribute_init(&attribute);
    attribute->a_att_field = osip_text(name);
    attribute->a_att_value = value.empty() ? nullptr : osip_text(value);
    osip_list_add(&media.a_attributes, attribute, -1);
}

} // namespace gw::sigagent
