#include "sigagent/sipstack/sdp_fields.h"

#include "common/text.h"

#include <algorithm>

namespace gw::sigagent {
namespace {

constexpr std::pair<std::string_view, sdp_direction> direction_names[] = {
    {"sendrecv", sdp_direction::sendrecv},
    {"sendonly", sdp_direction::sendonly},
    {"recvonly", sdp_direction::recvonly},
    {"inactive", sdp_direction::inactive},
};

std::optional<sdp_direction> direction_of(const sdp_attribute_t& attribute)
{
    for (const auto& [name, direction] : direction_names) {
        if (iequals(or_empty(attribute.a_att_field), name))
            return direction;
    }
    return std::nullopt;
}

std::optional<sdp_direction> direction_in(const osip_list_t& attributes)
{
    for (const auto* attribute : osip_items<sdp_attribute_t>(attributes)) {
        if (const auto direction = direction_of(*attribute))
            return direction;
    }
    return std::nullopt;
}

} // namespace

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
    for (const auto* media : sdp_streams_of_kind(sdp, "audio")) {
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
    for (const auto* media : sdp_streams_of_kind(sdp, kind)) {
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

bool sdp_is_refused(const sdp_media_t& media)
{
    return leading_int(or_empty(media.m_port)) == 0;
}

std::vector<sdp_media_t*> sdp_streams_of_kind(const sdp_message_t& sdp, std::string_view kind)
{
    auto lines = sdp_media_of_kind(sdp, kind);
    std::erase_if(
        lines, [](const auto* media) { return sdp_is_secure(*media) || sdp_is_refused(*media); });
    return lines;
}

sdp_direction sdp_media_direction(const sdp_message_t& sdp, const sdp_media_t& media)
{
    const auto own = direction_in(media.a_attributes);
    return own ? *own : direction_in(sdp.a_attributes).value_or(sdp_direction::sendrecv);
}

sdp_direction sdp_audio_direction(const sdp_message_t& sdp)
{
    const auto lines = sdp_streams_of_kind(sdp, "audio");
    return lines.empty() ? sdp_direction::sendrecv : sdp_media_direction(sdp, *lines.front());
}

bool sdp_audio_receives(const sdp_message_t& sdp)
{
    const sdp_direction direction = sdp_audio_direction(sdp);
    return direction == sdp_direction::sendrecv || direction == sdp_direction::recvonly;
}

bool sdp_audio_sends(const sdp_message_t& sdp)
{
    const sdp_direction direction = sdp_audio_direction(sdp);
    return direction == sdp_direction::sendrecv || direction == sdp_direction::sendonly;
}

void sdp_set_audio_direction(sdp_message_t& sdp, std::optional<sdp_direction> direction)
{
    const auto streams = sdp_streams_of_kind(sdp, "audio");
    sdp_media_t* media = streams.empty() ? osip_item<sdp_media_t>(sdp.m_medias) : streams.front();
    if (!media)
        return;
    const auto attributes = osip_items<sdp_attribute_t>(media->a_attributes);
    for (size_t position = attributes.size(); position-- > 0;) {
        if (direction_of(*attributes[position])) {
            osip_list_remove(&media->a_attributes, static_cast<int>(position));
            sdp_attribute_free(attributes[position]);
        }
    }
    if (direction)
        sdp_add_attribute(*media, sdp_direction_name(*direction));
}

std::string_view sdp_direction_name(sdp_direction direction)
{
    for (const auto& [name, named] : direction_names) {
        if (named == direction)
            return name;
    }
    return {};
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
