// Builds the gateway from its options: devices, gateways, units and the RTP transport.
#pragma once

#include "vox/media_control.h"

namespace gw::vox {

// Null, after a message, when the program cannot run. The options must be loaded.
std::unique_ptr<media_control> do_init();

} // namespace gw::vox
