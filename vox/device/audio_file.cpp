// The driver that records from a file of linear PCM, round and round, and plays into another.
#include "common/environment.h"
#include "common/text.h"
#include "platform/root.h"
#include "vox/device/audio_dev.h"
#include "vox/device/devices.h"
#include "vox/device/paced_timer.h"
#include "vox/gsm/gsm610.h"

#include <fcntl.h>

namespace gw::vox {
namespace {

constexpr int device_count = 4;
constexpr size_t channel_count = 16;
constexpr size_t max_output_name = 63;
constexpr std::array<uint8_t, 160> silence{};

struct audio_file : audio_dev {
    std::string recording;
    std::optional<std::string> output_pattern;
};

void audio_file_record_callback(audio_channel& channel);
void audio_file_playback_callback(audio_channel& channel);

struct file_channel : audio_driver_data {
    explicit file_channel(audio_channel& channel)
        : record_timer{{channel, audio_file_record_callback}, "audio_file_record_callback"},
          play_timer{{channel, audio_file_playback_callback}, "audio_file_playback_callback"}
    {}

    paced_timer record_timer;
    paced_timer play_timer;
    size_t read_position = 0;
    unique_fd output;
};

file_channel& files_of(audio_channel& channel)
{
    return static_cast<file_channel&>(*channel.driver_data);
}

void audio_file_record_callback(audio_channel& channel)
{
    file_channel& files = files_of(channel);
    const byte_view recording = bytes_of(static_cast<audio_file&>(*channel.device).recording);
    const byte_span room = audio_record_room(channel);
    for (size_t i = 0; i < room.size() && !recording.empty(); ++i) {
        room[i] = recording[files.read_position];
        files.read_position = (files.read_position + 1) % recording.size();
    }
    files.record_timer.advance(linear_duration(room.size()));
    files.record_timer.arm();
    audio_deliver_record(channel);
}

void audio_file_playback_callback(audio_channel& channel)
{
    file_channel& files = files_of(channel);
    audio_request_play(channel);
    const byte_view samples = channel.play_length > 0 ? audio_unplayed(channel) : silence;
    if (files.output && ::write(files.output.get(), samples.data(), samples.size()) < 0)
        LOGSYSERR();
    channel.play_offset += samples.size();
    files.play_timer.advance(linear_duration(samples.size()));
    if (channel.play_callback)
        files.play_timer.arm();
}

void audio_file_release(audio_file& device)
{
    delete &device;
}

int audio_file_open(audio_file& device, audio_channel& channel)
{
    auto files = std::make_unique<file_channel>(channel);
    if ((channel.direction & device_plays) && device.output_pattern) {
        const std::string name =
            expand_pattern(*device.output_pattern, 0).substr(0, max_output_name);
        files->output.reset(::open(platform::host_path(name).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!files->output) {
            LOGSYSERR();
            return -1;
        }
    }
    channel.driver_data = std::move(files);
    return 0;
}

void audio_file_close(audio_file&, audio_channel& channel)
{
    channel.driver_data.reset();
}

int audio_file_poll(audio_file&, audio_channel& channel, int events)
{
    file_channel& files = files_of(channel);
    if (events == 0) {
        files.record_timer.stop();
        files.play_timer.stop();
    }
    if (events & device_readable) {
        channel.record_fill = 0;
        files.record_timer.start();
    }
    if (events & device_writable) {
        channel.play_offset = 0;
        files.play_timer.start();
    }
    return 0;
}

constexpr auto audio_file_getopt = audio_linear_getopt;
constexpr auto audio_file_setopt = audio_linear_setopt;

constexpr audio_driver audio_file_driver{
    slot<audio_file_release>, slot<audio_file_open>, slot<audio_file_close>,
    slot<audio_file_poll>,    audio_file_getopt,     audio_file_setopt,
};

} // namespace

device_ptr audio_file_init(int index)
{
    if (index >= device_count)
        return nullptr;
    auto device = std::make_unique<audio_file>();
    device->recording =
        platform::read_file(environment("AUFILE").value_or("aufile.pcm")).value_or("");
    device->output_pattern = environment(format("AUFILEPAT%d", index));
    if (!device->output_pattern)
        device->output_pattern = environment("AUFILEPAT");

    device->driver = &audio_file_driver;
    device->channels = channel_table<audio_channel>{channel_count};
    device->pcm_types = {pcm_type::linear};
    audio_dev_register_codec(*device, create_g711alaw_codec());
    audio_dev_register_codec(*device, create_g711ulaw_codec());
    audio_dev_register_codec(*device, create_gsm_codec());
    audio_dev_init(*device, "audio_file");
    set_scheduler();
    return adopt_device(std::move(device));
}

} // namespace gw::vox
