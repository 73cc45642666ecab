// The input device on the DSP's control node: hook switch and DTMF in, tones and ringing out.
#include "common/environment.h"
#include "framework/loop.h"
#include "platform/board.h"
#include "platform/kvdsp.h"
#include "vox/codec/rfc2833.h"
#include "vox/device/devices.h"
#include "vox/device/input_dev.h"

#include <fcntl.h>

#include <cstdio>

namespace gw::vox {
namespace {

constexpr uint32_t detector_mode = 3;

enum class tone : uint32_t { none = 0, dial = 1, waiting = 2, busy = 3 };

struct kvdspctl_dev : input_dev {
    using input_dev::input_dev;

    unique_fd node;
    tone playing = tone::none;
    bool ringing = false;
};

// Sends the value, and on success notes it as the node's state.
template <typename Value>
int change(const kvdspctl_dev& device, uint32_t request, Value& state, Value value)
{
    if (platform::device_request_word(device.node.get(), request, static_cast<uint32_t>(value)) <
        0) {
        LOGSYSERR();
        return -1;
    }
    state = value;
    return 0;
}

int set_tone(kvdspctl_dev& device, tone value)
{
    return change(device, kvdsp::request_tone, device.playing, value);
}

int set_ringing(kvdspctl_dev& device, bool value)
{
    return change(device, kvdsp::request_ringing, device.ringing, value);
}

uint16_t word_at(byte_view message, size_t offset)
{
    byte_reader in{message};
    in.skip(offset);
    return in.le16();
}

void on_digit(kvdspctl_dev& device, byte_view message)
{
    if (device.playing == tone::dial)
        set_tone(device, tone::none);
    const size_t key = word_at(message, kvdsp::dtmf_digit_offset);
    if (key < dtmf_keys.size())
        input_dev_deliver(device, {input_event_type::digits, {dtmf_keys[key]}});
}

void on_hook_switch(kvdspctl_dev& device, byte_view message)
{
    const uint16_t on_hook = word_at(message, kvdsp::hook_state_offset);
    DLOG("payload[0]=%d", word_at(message, kvdsp::dtmf_digit_offset));
    DLOG("payload[1]=%d", on_hook);
    if (on_hook && device.playing != tone::none)
        set_tone(device, tone::none);
    if (on_hook && device.ringing)
        set_ringing(device, false);
    input_dev_deliver(device, {input_event_type::hook, on_hook ? "hu" : "hd"});
}

void kvdspctl_callback(kvdspctl_dev& device, int, int fd)
{
    uint8_t buffer[kvdsp::message_size];
    const byte_view message = input_dev_receive(device, fd, buffer);
    if (message.size() < sizeof buffer || !device.consumer)
        return;
    const uint16_t type = word_at(message, 0);
    DLOG("msg.type=%d", type);
    if (kvdsp::message_type{type} == kvdsp::message_type::dtmf)
        on_digit(device, message);
    else if (kvdsp::message_type{type} == kvdsp::message_type::hook)
        on_hook_switch(device, message);
    else
        DLOG("receive dsp msg: %d", type);
}

int carry_out(kvdspctl_dev& device, std::string_view command)
{
    if (command == "dl")
        return set_tone(device, tone::dial);
    if (command == "wt")
        return set_tone(device, tone::waiting);
    if (command == "bz")
        return set_tone(device, tone::busy);
    if (command == "rg")
        return set_ringing(device, true);
    if (command == "ss")
        return set_ringing(device, false) < 0 ? -1 : set_tone(device, tone::none);
    DLOG("unkwnow event");
    return -1;
}

int kvdspctl_write(kvdspctl_dev& device, int, byte_view record)
{
    const auto event = decode_input_event(record);
    if (!event)
        return -1;
    std::puts(event->text.c_str());
    std::fflush(stdout);
    return carry_out(device, event->text) < 0 ? -1 : static_cast<int>(record.size());
}

void kvdspctl_release(kvdspctl_dev& device)
{
    delete &device;
}

constexpr media_device_ops kvdspctl_dev_ops{
    .release = slot<kvdspctl_release>,
    .write = slot<kvdspctl_write>,
    .read = slot<input_dev_read>,
    .poll = slot<input_dev_poll>,
};

} // namespace

device_ptr kvdspctl_init(int index)
{
    const std::string prefix = environment("KVDSP_DEV").value_or(kvdsp::default_prefix);
    device_node node = open_numbered_node(prefix + "ctl", index, O_RDWR);
    if (!node.fd) {
        DLOG("cannot open device %s: %m", node.path.c_str());
        return nullptr;
    }
    if (platform::device_request_word(node.fd.get(), kvdsp::request_dtmf_detector, detector_mode) <
        0) {
        DLOG("cannot enable DTMF detector: %m");
        return nullptr;
    }
    auto device = std::make_unique<kvdspctl_dev>(kvdspctl_dev_ops, "kvdspctl");
    device->node = std::move(node.fd);
    register_sock(device->node.get(), sock_readable, {*device, kvdspctl_callback});
    return adopt_device(std::move(device));
}

} // namespace gw::vox
