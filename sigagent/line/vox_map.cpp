#include "sigagent/line/vox_map.h"

#include "common/text.h"
#include "sigagent/runtime/log.h"

#include <cctype>

namespace gw::sigagent {
namespace {

constexpr size_t max_codec_token = 63;

// Only the names matter: the payload types that reach SDP are those of the codec map.
std::vector<media_fmt> built_in_codecs()
{
    return {
        {"ulaw", 0, 0x10000, 8000, 8, 8, 20, 1},    {"alaw", 0, 0x10000, 8000, 8, 8, 20, 1},
        {"g7231", 4, 0x199a, 8000, 24, 240, 1, 30}, {"g729", 18, 0x2000, 8000, 10, 80, 2, 10},
        {"g729a", 18, 0x2000, 8000, 10, 80, 2, 10}, {"g729ab", 18, 0x2000, 8000, 10, 80, 2, 10},
        {"gsm", 3, 0x3390, 8000, 33, 160, 1, 20},
    };
}

template <typename Predicate>
vox_item* find_row(vox_codec_map& map, Predicate matches)
{
    const auto row = std::find_if(map.begin(), map.end(), matches);
    return row == map.end() ? nullptr : &*row;
}

// Takes the next token and its separator off the list. An empty token ends the list.
std::string_view next_codec_token(std::string_view& list)
{
    list = trim(list);
    const auto end = std::find_if_not(list.begin(), list.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '!';
    });
    const std::string_view token{list.begin(), end};
    list = trim(list.substr(token.size()));
    if (list.starts_with(',') || list.starts_with(':'))
        list.remove_prefix(1);
    return token.substr(0, max_codec_token);
}

const media_fmt* codec_list_find(const std::vector<media_fmt>& list, std::string_view name)
{
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const auto& codec) { return codec.name == name; });
    return found == list.end() ? nullptr : &*found;
}

} // namespace

vox_codec_map built_in_vox_map()
{
    return {{
        {"PCMU/8000", "ulaw", 0, 8, 0, 1},
        {"GSM/8000", "gsm", 3, 33, 0, 20},
        {"G723/8000", "g723", 4, 24, 0, 30},
        {"PCMA/8000", "alaw", 8, 8, 0, 1},
        {"G729/8000", "g729", 18, 10, 0, 10},
    }};
}

vox_item* find_vox_item_by_sdp(vox_codec_map& map, std::string_view rtpmap_name)
{
    return find_row(map, [&](const auto& row) { return istarts_with(rtpmap_name, row.sdp_name); });
}

vox_item* find_vox_item_by_vox(vox_codec_map& map, std::string_view name)
{
    return find_row(map, [&](const auto& row) { return name.starts_with(row.vox_name); });
}

vox_item* find_vox_item_by_pt(vox_codec_map& map, int payload_type)
{
    return find_row(map, [&](const auto& row) { return row.payload_type == payload_type; });
}

void vox_map_reset(vox_codec_map& map)
{
    for (vox_item& row : map)
        row.in_use = false;
}

void vox_map_print(const vox_codec_map& map)
{
    for (const vox_item& row : map)
        LOG("%s: %s (%s), payload type %d%s", row.sdp_name, row.vox_name, row.reported_name.c_str(),
            row.payload_type, row.in_use ? ", in use" : "");
}

device_info build_vox_info(const settings& config, int index, std::string_view device_name)
{
    const std::vector<media_fmt> known = built_in_codecs();
    const auto preference = getcfg(config, format("P%d_AUDIO_CODEC_PREFERENCE", index));
    device_info info{device_kind::audio, std::string{device_name}};
    if (!preference) {
        info.formats = known;
        return info;
    }

    std::string_view list = *preference;
    for (auto name = next_codec_token(list); !name.empty(); name = next_codec_token(list)) {
        const media_fmt* codec = codec_list_find(known, name);
        if (codec && !codec_list_find(info.formats, name))
            info.formats.push_back(*codec);
    }
    return info;
}

} // namespace gw::sigagent
