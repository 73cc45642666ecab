// The driver for the codec of the EP7211, which records and plays G.711.
#include "framework/loop.h"
#include "framework/options.h"
#include "platform/board.h"
#include "platform/sound.h"
#include "vox/device/audio_dev.h"
#include "vox/device/devices.h"
#include "vox/gsm/gsm610.h"

#include <fcntl.h>

namespace gw::vox {
namespace {

constexpr size_t channel_count = 32;
constexpr uint32_t play_size = 80;
constexpr size_t silence_size = 40;

struct ep7211_channel : audio_driver_data {
    ep7211::law law = ep7211::law::ulaw;
};

// One direction of the hardware, which serves one channel at a time.
struct ep7211_stream {
    const char* name;
    int readiness;
    void (*ready)(audio_channel&, int events, int fd);
    unique_fd fd;
    audio_channel* channel = nullptr;
};

void audio_ep7211_record_callback(audio_channel& channel, int events, int fd);
void audio_ep7211_playback_callback(audio_channel& channel, int events, int fd);

struct audio_ep7211 : audio_dev {
    ep7211_stream record{"record", sock_readable, audio_ep7211_record_callback};
    ep7211_stream play{"playback", sock_writable, audio_ep7211_playback_callback};
};

audio_ep7211& device_of(audio_channel& channel)
{
    return static_cast<audio_ep7211&>(*channel.device);
}

ep7211::law& law_of(audio_channel& channel)
{
    return static_cast<ep7211_channel&>(*channel.driver_data).law;
}

pcm_type type_of(audio_channel& channel)
{
    return law_of(channel) == ep7211::law::alaw ? pcm_type::alaw : pcm_type::ulaw;
}

int request(const ep7211_stream& stream, uint32_t code, uint32_t value)
{
    if (platform::device_request_value(stream.fd.get(), code, value) == 0)
        return 0;
    LOGSYSERR();
    return -1;
}

int send_law(const ep7211_stream& stream)
{
    return request(stream, ep7211::request_law, static_cast<uint32_t>(law_of(*stream.channel)));
}

int take_stream(ep7211_stream& stream, audio_channel& channel)
{
    if (stream.channel && stream.channel != &channel) {
        LOGFAIL();
        return -1;
    }
    DLOG("register %s fd: %d channel: %p", stream.name, stream.fd.get(),
         static_cast<void*>(&channel));
    register_sock(stream.fd.get(), stream.readiness, {channel, stream.ready});
    stream.channel = &channel;
    return 0;
}

void leave_stream(ep7211_stream& stream, audio_channel& channel)
{
    if (stream.channel != &channel)
        return;
    DLOG("unregister %s fd: %d channel: %p", stream.name, stream.fd.get(),
         static_cast<void*>(&channel));
    unregister_sock(stream.fd.get(), {channel, stream.ready});
    stream.channel = nullptr;
}

// The next readiness tries again, unless the driver has gone and would report it without end.
void report_failure(ep7211_stream& stream, int events)
{
    DLOG("%s fd: %d", stream.name, stream.fd.get());
    LOGSYSERR();
    if (events & sock_error)
        leave_stream(stream, *stream.channel);
}

void audio_ep7211_record_callback(audio_channel& channel, int events, int fd)
{
    const byte_span room = audio_record_room(channel);
    const ssize_t n = ::read(fd, room.data(), room.size());
    if (n <= 0)
        return report_failure(device_of(channel).record, events);
    channel.record_fill += static_cast<size_t>(n);
    if (channel.record_fill == channel.record_size)
        audio_deliver_record(channel);
}

void audio_ep7211_playback_callback(audio_channel& channel, int events, int fd)
{
    std::array<uint8_t, silence_size> silence;
    cng(type_of(channel), silence);
    const byte_view samples = channel.play_length > 0 ? audio_unplayed(channel) : silence;
    const ssize_t n = ::write(fd, samples.data(), samples.size());
    if (n < 0)
        return report_failure(device_of(channel).play, events);
    channel.play_offset += static_cast<size_t>(n);
    if (channel.play_offset >= channel.play_length)
        audio_request_play(channel);
}

int start_recording(ep7211_stream& stream, audio_channel& channel)
{
    if (take_stream(stream, channel) < 0)
        return -1;
    send_law(stream);
    channel.record_fill = 0;
    const auto size = static_cast<uint32_t>(channel.record_size);
    if (request(stream, ep7211::request_record_size, size) == 0)
        return 0;
    leave_stream(stream, channel);
    return -1;
}

int start_playing(ep7211_stream& stream, audio_channel& channel)
{
    if (take_stream(stream, channel) < 0)
        return -1;
    channel.play_offset = 0;
    if (send_law(stream) == 0 && request(stream, ep7211::request_play_size, play_size) == 0)
        return 0;
    leave_stream(stream, channel);
    return -1;
}

void audio_ep7211_release(audio_ep7211& device)
{
    delete &device;
}

int audio_ep7211_open(audio_ep7211& device, audio_channel& channel)
{
    if (((channel.direction & device_records) && !device.record.fd) ||
        ((channel.direction & device_plays) && !device.play.fd))
        return -1;
    channel.driver_data = std::make_unique<ep7211_channel>();
    return 0;
}

void audio_ep7211_close(audio_ep7211& device, audio_channel& channel)
{
    leave_stream(device.record, channel);
    leave_stream(device.play, channel);
}

int audio_ep7211_poll(audio_ep7211& device, audio_channel& channel, int events)
{
    if (events == 0)
        audio_ep7211_close(device, channel);
    if ((events & device_readable) && start_recording(device.record, channel) < 0)
        return -1;
    if ((events & device_writable) && start_playing(device.play, channel) < 0)
        return -1;
    return 0;
}

int audio_ep7211_getopt(audio_ep7211&, audio_channel& channel, pcm_type& type, uint32_t& rate)
{
    type = type_of(channel);
    rate = pcm_sample_rate;
    return 0;
}

int audio_ep7211_setopt(audio_ep7211& device, audio_channel& channel, pcm_type type, uint32_t rate)
{
    if (rate != pcm_sample_rate || (type != pcm_type::alaw && type != pcm_type::ulaw))
        return -1;
    law_of(channel) = type == pcm_type::alaw ? ep7211::law::alaw : ep7211::law::ulaw;
    for (const ep7211_stream* stream : {&device.record, &device.play}) {
        if (stream->channel == &channel && send_law(*stream) < 0)
            return -1;
    }
    return 0;
}

constexpr audio_driver audio_ep7211_driver{
    slot<audio_ep7211_release>, slot<audio_ep7211_open>,   slot<audio_ep7211_close>,
    slot<audio_ep7211_poll>,    slot<audio_ep7211_getopt>, slot<audio_ep7211_setopt>,
};

} // namespace

device_ptr audio_ep7211_init(int index)
{
    const std::string record_path = app_getopt("record-device").value_or("/dev/audio");
    const std::string play_path = app_getopt("playback-device").value_or(record_path);
    auto device = std::make_unique<audio_ep7211>();
    device->record.fd = open_numbered_node(record_path, index, O_RDONLY).fd;
    if (device->record.fd)
        device->play.fd = open_numbered_node(play_path, index, O_WRONLY).fd;
    if (!device->play.fd) {
        LOGSYSERR();
        return nullptr;
    }
    device->driver = &audio_ep7211_driver;
    device->channels = channel_table<audio_channel>{channel_count};
    device->pcm_types = {pcm_type::alaw, pcm_type::ulaw};
    audio_dev_register_codec(*device, create_g711alaw_codec());
    audio_dev_register_codec(*device, create_g711ulaw_codec());
    audio_dev_register_codec(*device, create_gsm_codec());
    audio_dev_init(*device, "audio_ep7211");
    set_scheduler();
    DLOG("playback fd: %d record fd: %d", device->play.fd.get(), device->record.fd.get());
    return adopt_device(std::move(device));
}

} // namespace gw::vox
