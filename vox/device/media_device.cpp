#include "vox/device/media_device.h"

#include "platform/board.h"

namespace gw::vox {

device_node open_numbered_node(const std::string& prefix, int index, int flags)
{
    const std::string path = prefix + std::to_string(index);
    unique_fd fd = platform::open_device(path, flags);
    if (fd || index != 0)
        return {std::move(fd), path};
    return {platform::open_device(prefix, flags), prefix};
}

} // namespace gw::vox
