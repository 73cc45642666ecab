// An audio device that takes every packet and produces none.
#include "common/environment.h"
#include "vox/codec/formats.h"
#include "vox/device/devices.h"
#include "vox/device/paced_timer.h"
#include "vox/device/preference.h"

namespace gw::vox {
namespace {

constexpr size_t channel_count = 16;
constexpr auto packet_time = 5ms;
constexpr auto play_lead = 4ms;

constexpr const media_fmt* dummy_formats[] = {&g7231_format, &g729a_format, &gsm_format,
                                              &alaw_format, &ulaw_format};

struct dummy_channel;
void dummy_dev_write_timeout_callback(dummy_channel& channel);

struct dummy_channel {
    explicit dummy_channel(media_device& owner) : device{owner} {}

    media_device& device;
    std::optional<media_fmt> format;
    device_callback play_callback;
    paced_timer play_timer{{*this, dummy_dev_write_timeout_callback},
                           "dummy_dev_write_timeout_callback"};
};

struct dummy_dev : media_device {
    channel_table<dummy_channel> channels{channel_count};
};

// No packet is decoded, so the receive timestamp stays 0.
void dummy_dev_write_timeout_callback(dummy_channel& channel)
{
    channel.play_callback(channel.device, device_writable, 0);
    if (channel.play_callback)
        channel.play_timer.arm(play_lead);
}

void dummy_dev_release(dummy_dev& device)
{
    delete &device;
}

int dummy_dev_setfmt(dummy_dev& device, int number, media_fmt& format)
{
    dummy_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    for (const media_fmt* known : dummy_formats) {
        if (format.frames_per_packet == 0 && media_fmt_compare(format, *known) == 0)
            format.frames_per_packet = known->frames_per_packet;
    }
    return media_fmt_copy(channel->format.emplace(), format);
}

int dummy_dev_open(dummy_dev& device, media_fmt* format, uint32_t, int)
{
    const int number = device.channels.add(std::make_unique<dummy_channel>(device));
    if (number >= 0 && format)
        dummy_dev_setfmt(device, number, *format);
    return number;
}

int dummy_dev_close(dummy_dev& device, int number)
{
    if (!device.channels.find(number))
        return -1;
    device.channels.remove(number);
    return 0;
}

const media_fmt* dummy_dev_getfmt(dummy_dev& device, int number)
{
    const dummy_channel* channel = device.channels.find(number);
    return channel && channel->format ? &*channel->format : nullptr;
}

int dummy_dev_write(dummy_dev& device, int number, byte_view packet)
{
    dummy_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    channel->play_timer.advance(packet_time);
    return static_cast<int>(packet.size());
}

int dummy_dev_read(dummy_dev& device, int number, byte_span)
{
    return device.channels.find(number) ? 0 : -1;
}

int dummy_dev_poll(dummy_dev& device, int number, int events, device_callback function)
{
    dummy_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    if (!(events & device_writable))
        return 0;
    channel->play_callback = function;
    if (function)
        channel->play_timer.start();
    else
        channel->play_timer.stop();
    return 0;
}

constexpr media_device_ops dummy_dev_ops{
    .release = slot<dummy_dev_release>,
    .open = slot<dummy_dev_open>,
    .close = slot<dummy_dev_close>,
    .setfmt = slot<dummy_dev_setfmt>,
    .getfmt = slot<dummy_dev_getfmt>,
    .write = slot<dummy_dev_write>,
    .read = slot<dummy_dev_read>,
    .poll = slot<dummy_dev_poll>,
    .skip = slot<dummy_dev_write>,
};

} // namespace

device_ptr dummy_dev_init(int)
{
    std::vector<media_fmt> formats;
    for (const media_fmt* format : dummy_formats)
        formats.push_back(*format);
    auto device = std::make_unique<dummy_dev>();
    device->ops = &dummy_dev_ops;
    device->info =
        build_device_info("dummy", std::move(formats), environment("AUDIO_CODEC_PREFERENCE"));
    return adopt_device(std::move(device));
}

} // namespace gw::vox
