#include "vox/device/audio_dev.h"

#include "framework/options.h"
#include "platform/board.h"
#include "vox/device/preference.h"

#include <cstdlib>

namespace gw::vox {
namespace {

constexpr int realtime_priority = 80;

template <typename Value>
bool holds(const std::vector<Value>& list, Value value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

const audio_codec* choose_codec(const audio_dev& device, const media_fmt& format)
{
    for (const audio_codec_ptr& codec : device.codecs) {
        if (codec->format.payload_type == format.payload_type)
            return codec.get();
    }
    for (const audio_codec_ptr& codec : device.codecs) {
        if (codec->format.name == format.name)
            return codec.get();
    }
    return nullptr;
}

std::optional<pcm_type> agree_on_pcm_type(audio_dev& device, audio_channel& channel,
                                          const audio_codec& codec)
{
    for (const pcm_type type : codec.pcm_types) {
        if (holds(device.pcm_types, type) &&
            device.driver->setopt(device, channel, type, codec.format.clock_rate) == 0)
            return type;
    }
    return std::nullopt;
}

int audio_dev_setfmt(audio_dev& device, int number, media_fmt& format)
{
    audio_channel* channel = device.channels.find(number);
    const audio_codec* codec = choose_codec(device, format);
    if (!channel || !codec || !holds(device.sample_rates, codec->format.clock_rate))
        return -1;
    const auto type = agree_on_pcm_type(device, *channel, *codec);
    if (!type)
        return -1;
    channel->codec = codec;
    channel->encoder = codec->ops->create_encoder(*codec, format, *type);
    channel->decoder = codec->ops->create_decoder(*codec, format, *type);

    DLOG("frames per packet: %d", format.frames_per_packet);
    if (format.frames_per_packet == 0)
        format.frames_per_packet = codec->format.frames_per_packet;
    channel->record_size =
        bytes_per_sample(*type) * format.frames_per_packet * codec->format.samples_per_frame;
    DLOG("record_bufsiz: %d", static_cast<int>(channel->record_size));
    channel->record.samples.clear();
    channel->record_fill = 0;
    channel->play.samples.clear();
    channel->play_length = 0;
    return 0;
}

int audio_dev_close(audio_dev& device, int number)
{
    audio_channel* channel = device.channels.find(number);
    if (!channel)
        return -1;
    device.driver->close(device, *channel);
    device.channels.remove(number);
    return 0;
}

int audio_dev_open(audio_dev& device, media_fmt* format, uint32_t, int direction)
{
    const int number = device.channels.add(std::make_unique<audio_channel>());
    if (number < 0)
        return -1;
    audio_channel& channel = *device.channels.find(number);
    channel.device = &device;
    channel.direction = direction & (device_records | device_plays);
    channel.record.timestamp = static_cast<uint32_t>(std::rand());
    if (device.driver->open(device, channel) < 0) {
        device.channels.remove(number);
        return -1;
    }
    if (format && audio_dev_setfmt(device, number, *format) < 0) {
        DLOG("cannot open channel with %s codec", format->name.c_str());
        audio_dev_close(device, number);
        return -1;
    }
    return number;
}

// Null, and logged, unless the channel is open and has a format.
audio_channel* coded_channel(audio_dev& device, int number)
{
    audio_channel* channel = device.channels.find(number);
    if (!channel || channel->codec)
        return channel;
    LOGFAIL();
    return nullptr;
}

const media_fmt* audio_dev_getfmt(audio_dev& device, int number)
{
    const audio_channel* channel = coded_channel(device, number);
    return channel ? &channel->codec->format : nullptr;
}

int audio_dev_write(audio_dev& device, int number, byte_view packet)
{
    audio_channel* channel = coded_channel(device, number);
    if (!channel)
        return -1;
    const int length = channel->decoder->decode(*channel->decoder, channel->play, packet);
    channel->play_length = static_cast<size_t>(length);
    return length;
}

int audio_dev_skip(audio_dev& device, int number, byte_view packet)
{
    const int length = audio_dev_write(device, number, packet);
    if (length < 0)
        return -1;
    audio_channel& channel = *device.channels.find(number);
    const size_t width = bytes_per_sample(channel.decoder->type);
    channel.play_offset = channel.play_length / width / 2 * width;
    return length;
}

int audio_dev_read(audio_dev& device, int number, byte_span buffer)
{
    audio_channel* channel = coded_channel(device, number);
    if (!channel || channel->record.samples.empty())
        return -1;
    return channel->encoder->encode(*channel->encoder, channel->record, buffer);
}

int audio_dev_poll(audio_dev& device, int number, int events, device_callback function)
{
    audio_channel* channel =
        function ? coded_channel(device, number) : device.channels.find(number);
    if (!channel)
        return -1;
    const bool records = events & device_readable;
    const bool plays = events & device_writable;
    if ((records && !(channel->direction & device_records)) ||
        (plays && !(channel->direction & device_plays))) {
        LOGFAIL();
        return -1;
    }
    if (records)
        channel->record_callback = function;
    if (plays)
        channel->play_callback = function;
    return device.driver->poll(device, *channel, function ? events : 0);
}

void audio_dev_release(audio_dev& device)
{
    close_all_channels(device, audio_dev_close);
    if (device.driver)
        device.driver->release(device);
    else
        delete &device;
}

} // namespace

const media_device_ops audio_dev_ops{
    .release = slot<audio_dev_release>,
    .open = slot<audio_dev_open>,
    .close = slot<audio_dev_close>,
    .setfmt = slot<audio_dev_setfmt>,
    .getfmt = slot<audio_dev_getfmt>,
    .write = slot<audio_dev_write>,
    .read = slot<audio_dev_read>,
    .poll = slot<audio_dev_poll>,
    .skip = slot<audio_dev_skip>,
};

std::unique_ptr<audio_dev> create_audio_device()
{
    return std::make_unique<audio_dev>();
}

void audio_dev_register_codec(audio_dev& device, audio_codec_ptr codec)
{
    if (codec)
        device.codecs.push_back(std::move(codec));
    else
        LOGFAIL();
}

int audio_dev_init(audio_dev& device, std::string_view name)
{
    std::vector<media_fmt> formats;
    formats.reserve(device.codecs.size());
    for (const audio_codec_ptr& codec : device.codecs)
        formats.push_back(codec->format);
    device.ops = &audio_dev_ops;
    device.info = build_device_info(name, std::move(formats), app_getopt("codec-preference"));
    return 0;
}

byte_span audio_record_room(audio_channel& channel)
{
    channel.record.samples.resize(channel.record_size);
    return byte_span{channel.record.samples}.subspan(channel.record_fill);
}

byte_view audio_unplayed(const audio_channel& channel)
{
    // A shorter packet may have replaced the one that was partly played.
    return byte_view{channel.play.samples}
        .first(channel.play_length)
        .subspan(std::min(channel.play_offset, channel.play_length));
}

void audio_deliver_record(audio_channel& channel)
{
    channel.record_fill = 0;
    if (channel.record_callback)
        channel.record_callback(*channel.device, device_readable, channel.record.timestamp);
}

void audio_request_play(audio_channel& channel)
{
    channel.play_offset = 0;
    if (channel.play_callback)
        channel.play_callback(*channel.device, device_writable, channel.play.timestamp);
}

std::chrono::microseconds linear_duration(size_t bytes)
{
    return 125us * static_cast<int64_t>(bytes / bytes_per_sample(pcm_type::linear));
}

int audio_linear_getopt(audio_dev&, audio_channel&, pcm_type& type, uint32_t& rate)
{
    type = pcm_type::linear;
    rate = pcm_sample_rate;
    return 0;
}

int audio_linear_setopt(audio_dev&, audio_channel&, pcm_type type, uint32_t rate)
{
    return type == pcm_type::linear && rate == pcm_sample_rate ? 0 : -1;
}

void set_scheduler()
{
    if (platform::set_realtime_priority(realtime_priority) < 0)
        LOGSYSERR();
}

} // namespace gw::vox
