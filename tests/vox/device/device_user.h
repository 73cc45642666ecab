// The user of one channel of a device, who keeps whatever the device has to read.
#pragma once

#include "tests/vox/support/vox_rig.h"
#include "vox/device/devices.h"

namespace gw::test {

class device_user {
public:
    device_user(vox::media_device& owner, media_fmt wanted,
                int direction = vox::device_records | vox::device_plays)
        : device{owner}, format{std::move(wanted)}, channel{device.ops->open(device, &format, 0,
                                                                             direction)}
    {}
    device_user(const device_user&) = delete;
    ~device_user() { close(); }

    int close() { return channel < 0 ? -1 : device.ops->close(device, std::exchange(channel, -1)); }
    int write(byte_view packet) { return device.ops->write(device, channel, packet); }
    int skip(byte_view packet) { return device.ops->skip(device, channel, packet); }
    int start(int events) { return device.ops->poll(device, channel, events, {*this, on_ready}); }
    int stop(int events) { return device.ops->poll(device, channel, events, {}); }

    vox::media_device& device;
    media_fmt format;
    int channel;
    std::vector<byte_vector> packets_read;
    int play_requests = 0;
    std::function<void()> on_play_request;

private:
    static void on_ready(device_user& user, vox::media_device& device, int events, uint32_t)
    {
        if (events == vox::device_writable) {
            ++user.play_requests;
            if (user.on_play_request)
                user.on_play_request();
            return;
        }
        byte_vector buffer = build_rtp({.payload = byte_vector(4000)});
        if (const int length = device.ops->read(device, user.channel, buffer); length > 0)
            user.packets_read.emplace_back(buffer.begin(), buffer.begin() + length);
    }
};

} // namespace gw::test
