// The generic PCM device: RTP packets on its channels, a codec in between, and samples to and from
// a driver.
#pragma once

#include "platform/clock.h"
#include "vox/codec/audio_codec.h"
#include "vox/device/media_device.h"

namespace gw::vox {

struct audio_dev;

// A driver keeps what it needs for one channel in a record that extends this.
struct audio_driver_data {
    virtual ~audio_driver_data() = default;
};

struct audio_channel {
    audio_dev* device = nullptr;
    int direction = 0;
    std::unique_ptr<audio_driver_data> driver_data;
    device_callback record_callback;
    device_callback play_callback;
    const audio_codec* codec = nullptr;

    coder_ptr encoder;
    pcm_frame record; // no samples until the driver first records
    size_t record_size = 0;
    size_t record_fill = 0;

    coder_ptr decoder;
    pcm_frame play;
    size_t play_length = 0;
    size_t play_offset = 0;
};

struct audio_driver {
    void (*release)(audio_dev&);
    int (*open)(audio_dev&, audio_channel&);
    void (*close)(audio_dev&, audio_channel&);
    // The events are the directions to start.
    int (*poll)(audio_dev&, audio_channel&, int events);
    int (*getopt)(audio_dev&, audio_channel&, pcm_type& type, uint32_t& rate);
    int (*setopt)(audio_dev&, audio_channel&, pcm_type type, uint32_t rate);
};

struct audio_dev : media_device {
    std::vector<audio_codec_ptr> codecs;
    channel_table<audio_channel> channels;
    std::vector<pcm_type> pcm_types;
    std::vector<uint32_t> sample_rates{pcm_sample_rate};
    const audio_driver* driver = nullptr;
};

extern const media_device_ops audio_dev_ops;

// A device without a driver, codecs or channels.
std::unique_ptr<audio_dev> create_audio_device();

void audio_dev_register_codec(audio_dev& device, audio_codec_ptr codec);

// Comes last, when the codecs are registered.
int audio_dev_init(audio_dev& device, std::string_view name);

// The rest is for the drivers.

// The part of the record buffer that is still to be filled.
byte_span audio_record_room(audio_channel& channel);

// The part of the current packet that is still to be played.
byte_view audio_unplayed(const audio_channel& channel);

// Each calls the channel's user, who may read, write and poll, but must not close the channel.
void audio_deliver_record(audio_channel& channel);
void audio_request_play(audio_channel& channel);

// How long this much linear PCM plays.
std::chrono::microseconds linear_duration(size_t bytes);

// getopt and setopt for hardware that takes only linear PCM.
int audio_linear_getopt(audio_dev&, audio_channel&, pcm_type& type, uint32_t& rate);
int audio_linear_setopt(audio_dev&, audio_channel&, pcm_type type, uint32_t rate);

// Lets the loop keep the pace of the audio whatever else runs.
void set_scheduler();

} // namespace gw::vox
