// The driver for an OSS sound card.
#include "common/environment.h"
#include "platform/board.h"
#include "platform/sound.h"
#include "vox/device/audio_dev.h"
#include "vox/device/devices.h"
#include "vox/device/paced_timer.h"
#include "vox/gsm/gsm610.h"

#include <fcntl.h>

namespace gw::vox {
namespace {

constexpr size_t channel_count = 2;
constexpr auto record_retry = 1ms;
constexpr auto play_retry = 5ms;

struct audio_dsp : audio_dev {
    unique_fd record_fd;
    unique_fd separate_play_fd;
    // Each exists while a channel is open in its direction.
    std::optional<paced_timer> record_timer;
    std::optional<paced_timer> play_timer;

    int play_fd() const { return separate_play_fd ? separate_play_fd.get() : record_fd.get(); }
};

audio_dsp& device_of(audio_channel& channel)
{
    return static_cast<audio_dsp&>(*channel.device);
}

int snd_config(int fd, uint32_t rate, uint32_t bits, uint32_t channels)
{
    const std::pair<uint32_t, uint32_t> settings[] = {
        {oss::request_format, bits}, {oss::request_channels, channels}, {oss::request_speed, rate}};
    for (const auto& [request, wanted] : settings) {
        uint32_t value = wanted;
        if (platform::device_request_words(fd, request, {&value, 1}) < 0) {
            LOGSYSERR();
            return -1;
        }
        if (value != wanted) {
            LOGFAIL();
            return -1;
        }
    }
    return 0;
}

void audio_dsp_record_callback(audio_channel& channel)
{
    audio_dsp& device = device_of(channel);
    paced_timer& timer = *device.record_timer;
    const byte_span room = audio_record_room(channel);
    const ssize_t n = ::read(device.record_fd.get(), room.data(), room.size());
    if (n <= 0) {
        DLOG("record fd: %d", device.record_fd.get());
        LOGSYSERR();
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            timer.arm_after(record_retry);
        return;
    }
    timer.advance(linear_duration(static_cast<size_t>(n)));
    timer.arm();
    channel.record_fill += static_cast<size_t>(n);
    if (channel.record_fill == channel.record_size)
        audio_deliver_record(channel);
}

void audio_dsp_playback_callback(audio_channel& channel)
{
    audio_dsp& device = device_of(channel);
    paced_timer& timer = *device.play_timer;
    if (channel.play_length == 0) {
        timer.arm_after(play_retry);
        audio_request_play(channel);
        if (channel.play_length == 0)
            return;
        timer.reset_clock();
    }
    const byte_view samples = audio_unplayed(channel);
    const ssize_t n = ::write(device.play_fd(), samples.data(), samples.size());
    if (n < 0) {
        DLOG("playback fd: %d", device.play_fd());
        LOGSYSERR();
        timer.stop();
        return;
    }
    timer.advance(linear_duration(static_cast<size_t>(n)));
    timer.arm();
    channel.play_offset += static_cast<size_t>(n);
    if (channel.play_offset >= channel.play_length)
        audio_request_play(channel);
}

void audio_dsp_release(audio_dsp& device)
{
    delete &device;
}

int audio_dsp_open(audio_dsp& device, audio_channel& channel)
{
    const bool records = channel.direction & device_records;
    const bool plays = channel.direction & device_plays;
    if ((records && device.record_timer) || (plays && device.play_timer)) {
        LOGFAIL();
        return -1;
    }
    if (records) {
        device.record_timer.emplace(timer_callback{channel, audio_dsp_record_callback},
                                    "audio_dsp_record_callback");
    }
    if (plays) {
        device.play_timer.emplace(timer_callback{channel, audio_dsp_playback_callback},
                                  "audio_dsp_playback_callback");
    }
    return 0;
}

void audio_dsp_close(audio_dsp& device, audio_channel& channel)
{
    if (channel.direction & device_records)
        device.record_timer.reset();
    if (channel.direction & device_plays)
        device.play_timer.reset();
}

int audio_dsp_poll(audio_dsp& device, audio_channel& channel, int events)
{
    if (events & device_readable) {
        channel.record_fill = 0;
        device.record_timer->start();
    } else if (channel.direction & device_records) {
        device.record_timer->stop();
    }
    if (events & device_writable) {
        device.play_timer->start();
        channel.play_offset = 0;
        channel.play_callback(device, device_writable, 0);
    } else if (channel.direction & device_plays) {
        device.play_timer->stop();
    }
    return 0;
}

constexpr auto audio_dsp_getopt = audio_linear_getopt;
constexpr auto audio_dsp_setopt = audio_linear_setopt;

constexpr audio_driver audio_dsp_driver{
    slot<audio_dsp_release>, slot<audio_dsp_open>, slot<audio_dsp_close>,
    slot<audio_dsp_poll>,    audio_dsp_getopt,     audio_dsp_setopt,
};

unique_fd open_card(const std::string& path, int access)
{
    unique_fd fd = platform::open_device(path, access | O_NONBLOCK);
    if (!fd || snd_config(fd.get(), pcm_sample_rate, AFMT_S16_LE, 1) < 0) {
        LOGSYSERR();
        return {};
    }
    return fd;
}

} // namespace

device_ptr audio_dsp_init(int)
{
    auto device = std::make_unique<audio_dsp>();
    const auto play_path = environment("PLAY_DEV");
    device->record_fd =
        open_card(environment("RECORD_DEV").value_or("/dev/dsp"), play_path ? O_RDONLY : O_RDWR);
    if (!device->record_fd)
        return nullptr;
    if (play_path) {
        device->separate_play_fd = open_card(*play_path, O_WRONLY);
        if (!device->separate_play_fd)
            return nullptr;
    }
    device->driver = &audio_dsp_driver;
    device->channels = channel_table<audio_channel>{channel_count};
    device->pcm_types = {pcm_type::linear};
    audio_dev_register_codec(*device, create_gsm_codec());
    audio_dev_register_codec(*device, create_g711alaw_codec());
    audio_dev_register_codec(*device, create_g711ulaw_codec());
    audio_dev_init(*device, "audio_dsp");
    return adopt_device(std::move(device));
}

} // namespace gw::vox
