// The ways to make a device. Each takes the gateway's index, and gives null when that gateway has
// no such device.
#pragma once

#include "vox/device/media_device.h"

namespace gw::vox {

// Audio: the voice DSP, an OSS sound card, the EP7211's codec, files, and nothing at all.
device_ptr kvdsp_init(int index);
device_ptr audio_dsp_init(int index);
device_ptr audio_ep7211_init(int index);
device_ptr audio_file_init(int index);
device_ptr dummy_dev_init(int index);

// Input: a user interface over datagrams, the DSP's control node, and a keyboard.
device_ptr uinput_init(int index);
device_ptr kvdspctl_init(int index);
device_ptr kbinput_init(int index);

// Data: T.38 over the node of the same index's kvdsp_init.
device_ptr kvdsp_t38fax_init(int index);

} // namespace gw::vox
