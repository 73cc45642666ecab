// Codec preferences such as "gsm, alaw !ulaw", which order the formats that a device lists.
#pragma once

#include "common/voxproto.h"

namespace gw::vox {

// The words of the text: letters, digits, '_', '-' and '!', between blanks, ':' and ','.
std::vector<std::string> preference_words(std::string_view preference);

// Moves the format of that name to the end of `listed`. False when `unlisted` does not have it.
bool list_format(std::vector<media_fmt>& listed, std::vector<media_fmt>& unlisted,
                 std::string_view name);

// The formats that the preference names, then the others unless it has them behind a '!'.
device_info build_device_info(std::string_view name, std::vector<media_fmt> formats,
                              const std::optional<std::string>& preference);

} // namespace gw::vox
