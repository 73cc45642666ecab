// What the input devices share: a queue of a user's hook and key actions, and its consumer.
#pragma once

#include "vox/device/media_device.h"

#include <deque>

namespace gw::vox {

enum class input_event_type : uint8_t { hook = 1, digits = 2, quit = 4 };

struct input_event {
    input_event_type type{};
    std::string text; // "hu" or "hd", the digits, or "quit"; toward a device, a command

    bool operator==(const input_event&) const = default;
};

// An event passes through a device's read and write as its type, a 16-bit length and its text.
// A read returns the length of the text.
byte_vector encode_input_event(const input_event& event);
std::optional<input_event> decode_input_event(byte_view record);

// The rest is for the devices themselves.

inline constexpr size_t max_input_text = 256;

struct input_dev : media_device {
    input_dev(const media_device_ops& operations, const char* name);
    // Takes the device's descriptor out of the loop.
    ~input_dev();

    std::deque<input_event> events;
    device_callback consumer;
};

int input_dev_read(input_dev& device, int channel, byte_span record);
int input_dev_poll(input_dev& device, int channel, int events, device_callback function);

// Queues the event and tells the consumer.
void input_dev_deliver(input_dev& device, input_event event);

// The event that a typed line stands for, if any.
std::optional<input_event> parse_input_text(std::string_view line);

// One read from a descriptor that the loop reported. Empty on failure. At end of file it also stops
// watching, because the descriptor would stay readable for ever.
byte_view input_dev_receive(input_dev& device, int fd, byte_span buffer);

} // namespace gw::vox
