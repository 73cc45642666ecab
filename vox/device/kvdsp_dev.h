// The voice DSP as a device: 32 channels over one node, which runs one codec at a time for at most
// one channel that reads and one that writes.
#pragma once

#include "framework/timer.h"
#include "platform/kvdsp.h"
#include "vox/device/media_device.h"
#include "vox/gsm/gsm610.h"
#include "vox/rtp/jitter.h"

#include <sys/un.h>

namespace gw::vox {

// Bits 16 to 23 of a codec word are the type of its frames.
inline constexpr uint32_t codec_word_ulaw = 0x50;
inline constexpr uint32_t codec_word_alaw = 0x10050;
inline constexpr uint32_t codec_word_g729 = 0x10000a;
inline constexpr uint32_t codec_word_g729_vad = 0x10001a;
inline constexpr uint32_t codec_word_g7231 = 0x140016;
inline constexpr uint32_t codec_word_g7231_vad = 0x140036;
inline constexpr uint32_t codec_word_t38 = 0x950000;

using kvdsp_frame = std::array<uint8_t, kvdsp::frame_size>;

struct kvdsp_channel;
struct kvdsp_dev;

// The size of a G.723.1 frame by its kind, the low two bits of its first byte (RFC 3551 4.5.3):
// 6.3 kbit/s, 5.3 kbit/s, comfort noise, and a frame not sent. Each kind lasts one frame.
inline constexpr size_t g7231_frame_bytes[] = {24, 20, 4, 1};
inline constexpr uint8_t g7231_kind_bits = 3;

struct kvdsp_codec {
    const media_fmt& format; // with the default frames per packet
    uint32_t word;
    uint16_t min_fpp;
    uint16_t max_fpp;
    // Writes a payload as frames; without one, lets the time of a frame pass. Returns 0 or -1.
    int (*write)(kvdsp_channel&, byte_view payload);
    // Gathers one frame. True when that ends the packet whatever its count of frames.
    bool (*read)(kvdsp_channel&, const kvdsp_frame&);
    // Run when a channel takes and leaves the row; either may be null.
    void (*create)(kvdsp_channel&);
    void (*release)(kvdsp_channel&);

    kvdsp::frame_type frame_type() const
    {
        return kvdsp::frame_type{static_cast<uint8_t>(word >> 16)};
    }
    bool is_t38() const { return frame_type() == kvdsp::frame_type::t38; }
};

// The payload of the packet that is being put together from frames.
struct kvdsp_accumulator {
    std::array<uint8_t, 2048> data; // 200 ms of G.711 fit
    size_t size = 0;
    bool started = false;
    bool damaged = false; // a piece of a T.38 packet is missing
    int frames = 0;
    int target = 0;

    byte_view payload() const { return byte_view{data}.first(size); }
    // False, with nothing added, when there is no room.
    bool append(byte_view bytes);
    void restart();
};

// The telephone event that was reported last.
struct kvdsp_event {
    uint32_t ssrc;
    uint8_t code;
    uint32_t end; // timestamp
};

// The software jitter buffer, and the clock by which its packets are played.
struct kvdsp_playout {
    jitter_buffer_ptr buffer;
    timer_ptr timer;
    bool running = false;
    uint32_t ssrc = 0;
    uint32_t start_timestamp = 0;
    monotonic_time start_time;
};

// Where the DSP plays what it is given, in timestamp units. A DSP with a jitter buffer of its own
// knows a source only by its timestamps, so each new source is moved onto this one line.
struct kvdsp_timeline {
    std::optional<uint32_t> ssrc; // of the source that is written now
    uint16_t newest_sequence = 0;
    uint32_t offset = 0;        // from the source's timestamps to the line's
    uint32_t newest = 0;        // the latest timestamp written, on the line
    monotonic_time newest_time; // when that was written
    uint32_t end = 0;           // where the sound written so far ends
};

// One DSP node. Its voice device and its T.38 device share it.
struct kvdsp_state {
    int index = 0;
    unique_fd node;
    bool packet_interface = false; // the driver offers to exchange whole RTP packets
    uint32_t codec_word = kvdsp::codec_disabled;
    const kvdsp_codec* codec = nullptr;

    kvdsp_channel* read_channel = nullptr;
    kvdsp_accumulator gathered;
    uint32_t read_timestamp = 0; // in the DSP's units of two samples
    uint16_t read_sequence = 0;

    kvdsp_channel* write_channel = nullptr;
    bool has_written = false;
    uint8_t write_sequence = 0;
    uint32_t write_timestamp = 0;
    uint16_t packet_sequence = 0; // of the mu-law packets that carry GSM over the packet interface
    std::array<uint8_t, 2> last_g729{};
    kvdsp_playout playout;
    kvdsp_timeline timeline; // for as long as the node, since the DSP may remember the last source

    std::optional<kvdsp_event> last_event;
    unique_fd notice_socket;
    sockaddr_un notice_address{};

    int conference_members = 0;

    bool carries_packets() const { return codec_word & kvdsp::codec_packet_interface; }
};

// GSM runs on the host, over a mu-law channel of the DSP.
struct kvdsp_gsm {
    gsm_ptr encoder = gsm610_create();
    gsm_ptr decoder = gsm610_create();
    std::array<uint8_t, gsm_frame_samples> samples{}; // read, and not yet encoded
    size_t sample_count = 0;
};

struct kvdsp_channel {
    kvdsp_channel(kvdsp_dev& owner, kvdsp_state& node) : device{owner}, state{node} {}

    kvdsp_dev& device;
    kvdsp_state& state;
    int number = 0;
    uint32_t options = 0;
    media_fmt format;
    const kvdsp_codec* codec = nullptr; // null until a format is set
    std::optional<kvdsp_gsm> gsm;
    std::optional<uint8_t> rfc2833_payload_type;
    uint8_t rfc3389_payload_type = 13;
    bool marker_pending = true;
    device_callback read_callback;
    bool in_conference = false;
};

struct kvdsp_dev : media_device {
    std::shared_ptr<kvdsp_state> state;
    std::span<const kvdsp_codec> codecs;
    channel_table<kvdsp_channel> channels;
    bool hardware_jitter_buffer = false;
};

// Null for any device but the DSP's voice device.
kvdsp_dev* as_kvdsp(media_device& device);

// Acts on a packet's telephone events and comfort noise, and leaves voice alone. Returns 0 or -1.
int kvdsp_rtp2raw(kvdsp_dev& device, int channel, byte_view packet);

// Gives a packet that was read the channel's payload type, and the first one its marker.
int kvdsp_raw2rtp(kvdsp_dev& device, int channel, byte_span packet);

// The rest is shared by the files of the device.

// kvdsp_dev.cpp
int kvdsp_dev_open(kvdsp_dev& device, media_fmt* format, uint32_t options, int direction);
int kvdsp_dev_close(kvdsp_dev& device, int channel);
int kvdsp_dev_setfmt(kvdsp_dev& device, int channel, media_fmt& format);
const media_fmt* kvdsp_dev_getfmt(kvdsp_dev& device, int channel);
int kvdsp_dev_conference(kvdsp_dev& device, int channel, int value);
void kvdsp_dev_release(kvdsp_dev& device);

// kvdsp_roles.cpp
int kvdsp_dev_poll(kvdsp_dev& device, int channel, int events, device_callback function);
void kvdsp_give_up_roles(kvdsp_channel& channel);
// The channel, once it is the one that writes and the DSP is ready to play; else null.
kvdsp_channel* kvdsp_begin_write(kvdsp_dev& device, int channel);

// kvdsp_read.cpp
void kvdsp_dev_poll_callback(kvdsp_state& state, int events, int fd);
// The channel if it is the one that reads; else null.
kvdsp_channel* kvdsp_reader(kvdsp_dev& device, int channel);
int kvdsp_dev_read(kvdsp_dev& device, int channel, byte_span buffer);
int kvdsp_rtpdata_read(kvdsp_dev& device, int channel, byte_span buffer);

// kvdsp_write.cpp
int kvdsp_dev_write(kvdsp_dev& device, int channel, byte_view packet);
int kvdsp_rtpdata_write(kvdsp_dev& device, int channel, byte_view packet);
int kvdsp_dev_skip(kvdsp_dev& device, int channel, byte_view packet);
void kvdsp_create_playout(kvdsp_state& state);
void kvdsp_flush_playout(kvdsp_state& state);

// kvdsp_codecs.cpp
std::span<const kvdsp_codec> kvdsp_voice_codecs();
std::span<const kvdsp_codec> kvdsp_t38fax_codecs();
int kvdsp_write_cng(kvdsp_state& state);
int kvdsp_write_node(kvdsp_state& state, byte_view data);
// Encodes what it can of these mu-law samples into the accumulator.
void kvdsp_gather_gsm(kvdsp_channel& channel, byte_view samples);

} // namespace gw::vox
