// The media formats that the gateway knows.
#pragma once

#include "common/voxproto.h"

namespace gw::vox {

// Name, payload type, ratio, clock, bytes and samples per frame, frames per packet, ms per frame.
inline const media_fmt ulaw_format{"ulaw", 0, 0x10000, 8000, 8, 8, 20, 1};
inline const media_fmt alaw_format{"alaw", 8, 0x10000, 8000, 8, 8, 20, 1};
inline const media_fmt gsm_format{"gsm", 3, 0x3390, 8000, 33, 160, 1, 20};
inline const media_fmt g7231_format{"g7231", 4, 0x199a, 8000, 24, 240, 1, 30};
inline const media_fmt g729_format{"g729", 18, 0x2000, 8000, 10, 80, 2, 10};
inline const media_fmt g729a_format{"g729a", 18, 0x2000, 8000, 10, 80, 2, 10};
inline const media_fmt g729ab_format{"g729ab", 18, 0x2000, 8000, 10, 80, 2, 10};

} // namespace gw::vox
