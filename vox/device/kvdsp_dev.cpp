// The channels of a DSP device and their formats.
#include "vox/device/kvdsp_dev.h"

#include "common/text.h"
#include "framework/options.h"
#include "platform/board.h"

namespace gw::vox {
namespace {

constexpr int min_packet_ms = 20;
constexpr int max_packet_ms = 200;
constexpr int conference_nodes = 4;
constexpr uint32_t t38_matched_flags = 0x2;

const kvdsp_codec* find_codec(const kvdsp_dev& device, const media_fmt& format)
{
    DLOG("fmt name=%s", format.name.c_str());
    for (const kvdsp_codec& codec : device.codecs) {
        if (codec.format.name != format.name)
            continue;
        if (!codec.is_t38())
            return &codec;
        DLOG("t38fax: version=%d flags=%08lx", format.payload_type,
             static_cast<unsigned long>(format.ratio));
        if (format.payload_type == codec.format.payload_type &&
            ((format.ratio ^ codec.format.ratio) & t38_matched_flags) == 0)
            return &codec;
    }
    return nullptr;
}

uint16_t get_default_fpp(const kvdsp_codec& codec)
{
    const auto setting = app_getopt("packetize-period");
    if (!setting)
        return codec.format.frames_per_packet;
    const int period = std::clamp(leading_int(*setting), min_packet_ms, max_packet_ms);
    const int fpp = (period + codec.format.ms_per_frame / 2) / codec.format.ms_per_frame;
    DLOG("pp=%d fpp=%d", period, fpp);
    return static_cast<uint16_t>(fpp);
}

media_fmt effective_t38_format(const kvdsp_codec& codec, media_fmt format)
{
    if (format.bytes_per_frame == 0)
        format.bytes_per_frame = codec.format.bytes_per_frame;
    if (format.frames_per_packet == 0)
        format.frames_per_packet = codec.format.frames_per_packet;
    return format;
}

std::optional<media_fmt> effective_format(const kvdsp_codec& codec, const media_fmt& request)
{
    if (codec.is_t38())
        return effective_t38_format(codec, request);
    media_fmt format = codec.format;
    if (request.payload_type != 0)
        format.payload_type = request.payload_type;
    format.frames_per_packet = request.frames_per_packet;
    if (format.frames_per_packet == 0) {
        format.frames_per_packet = get_default_fpp(codec);
        DLOG("set to default fpp: %d\n", format.frames_per_packet);
        return format;
    }
    if (format.frames_per_packet < codec.min_fpp || format.frames_per_packet > codec.max_fpp)
        return std::nullopt;
    DLOG("using fpp=%d", format.frames_per_packet);
    return format;
}

// 1 for the two formats that only name a payload type. A refusal leaves the channel as it was.
int set_channel_fmt(kvdsp_channel& channel, media_fmt& request)
{
    if (iequals(request.name, "rfc2833")) {
        channel.rfc2833_payload_type = request.payload_type;
        return 1;
    }
    if (iequals(request.name, "rfc3389")) {
        channel.rfc3389_payload_type = request.payload_type;
        return 1;
    }
    const kvdsp_codec* codec = find_codec(channel.device, request);
    const auto format = codec ? effective_format(*codec, request) : std::nullopt;
    if (!format) {
        LOGFAIL();
        return -1;
    }
    if (channel.codec && channel.codec->release)
        channel.codec->release(channel);
    channel.codec = codec;
    channel.format = request = *format;
    if (codec->create)
        codec->create(channel);
    return 0;
}

// The node is in the conference while any of its channels is.
int set_conference(kvdsp_channel& channel, bool member)
{
    kvdsp_state& state = channel.state;
    if (channel.in_conference == member)
        return 0;
    const bool node_changes = state.conference_members == (member ? 0 : 1);
    if (node_changes &&
        platform::device_request_word(state.node.get(), kvdsp::request_conference, member) < 0) {
        LOGSYSERR();
        if (member)
            return -1;
    }
    state.conference_members += member ? 1 : -1;
    channel.in_conference = member;
    return 0;
}

} // namespace

int kvdsp_dev_open(kvdsp_dev& device, media_fmt* format, uint32_t options, int)
{
    const int number = device.channels.add(std::make_unique<kvdsp_channel>(device, *device.state));
    if (number < 0)
        return -1;
    kvdsp_channel& channel = *device.channels.find(number);
    channel.number = number;
    channel.options = options;
    if (format && set_channel_fmt(channel, *format) < 0) {
        device.channels.remove(number);
        return -1;
    }
    return number;
}

int kvdsp_dev_close(kvdsp_dev& device, int number)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    kvdsp_give_up_roles(*channel);
    set_conference(*channel, false);
    device.channels.remove(number);
    return 0;
}

int kvdsp_dev_setfmt(kvdsp_dev& device, int number, media_fmt& format)
{
    kvdsp_channel* channel = device.channels.find(number);
    return channel ? set_channel_fmt(*channel, format) : -1;
}

const media_fmt* kvdsp_dev_getfmt(kvdsp_dev& device, int number)
{
    const kvdsp_channel* channel = device.channels.find(number);
    return channel && channel->codec ? &channel->format : nullptr;
}

int kvdsp_dev_conference(kvdsp_dev& device, int number, int value)
{
    kvdsp_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    const kvdsp_state& state = channel->state;
    if (value != 0 && (state.index >= conference_nodes || state.read_channel == channel ||
                       state.write_channel == channel)) {
        LOGFAIL();
        return -1;
    }
    return set_conference(*channel, value != 0);
}

void kvdsp_dev_release(kvdsp_dev& device)
{
    close_all_channels(device, kvdsp_dev_close);
    delete &device;
}

} // namespace gw::vox
