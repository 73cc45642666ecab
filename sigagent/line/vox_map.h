// The codecs that the agent knows, under their SDP names, gateway names and payload types.
#pragma once

#include "common/voxproto.h"
#include "sigagent/settings.h"

#include <array>

namespace gw::sigagent {

struct vox_item {
    const char* sdp_name;
    const char* vox_name;
    uint8_t payload_type;
    uint16_t bytes_per_frame;
    uint16_t frames_per_packet; // 0 leaves it to the SDP's ptime
    uint16_t ms_per_frame;
    std::string reported_name; // as the gateway spells it: "g729a" for "g729"
    bool in_use = false;
};

using vox_codec_map = std::array<vox_item, 5>;

vox_codec_map built_in_vox_map();

// The row whose name begins the text.
vox_item* find_vox_item_by_sdp(vox_codec_map& map, std::string_view rtpmap_name);
vox_item* find_vox_item_by_vox(vox_codec_map& map, std::string_view name);
vox_item* find_vox_item_by_pt(vox_codec_map& map, int payload_type);

void vox_map_reset(vox_codec_map& map);
void vox_map_print(const vox_codec_map& map);

// The built-in codecs, as the key P<index>_AUDIO_CODEC_PREFERENCE chooses and orders them.
device_info build_vox_info(const settings& config, int index, std::string_view device_name);

} // namespace gw::sigagent
