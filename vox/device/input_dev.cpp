#include "vox/device/input_dev.h"

#include "common/text.h"
#include "framework/loop.h"

namespace gw::vox {
namespace {

constexpr size_t record_header_size = 3;

} // namespace

byte_vector encode_input_event(const input_event& event)
{
    byte_vector record(record_header_size + event.text.size());
    byte_writer out{record};
    out.u8(static_cast<uint8_t>(event.type));
    out.le16(static_cast<uint16_t>(event.text.size()));
    out.text(event.text);
    return record;
}

std::optional<input_event> decode_input_event(byte_view record)
{
    byte_reader in{record};
    const input_event_type type{in.u8()};
    const std::string_view text = in.text(in.le16());
    if (in.ok())
        return input_event{type, std::string{text}};
    LOGFAIL();
    return std::nullopt;
}

input_dev::input_dev(const media_device_ops& operations, const char* name)
{
    ops = &operations;
    info = {device_kind::input, name, {{.name = "dtmf"}, {.name = "hookflash"}}};
}

input_dev::~input_dev()
{
    unregister_object(this);
}

int input_dev_read(input_dev& device, int, byte_span record)
{
    if (device.events.empty()) {
        LOGFAIL();
        return 0;
    }
    const input_event event = std::move(device.events.front());
    device.events.pop_front();
    byte_writer out{record};
    out.bytes(encode_input_event(event));
    if (out.ok())
        return static_cast<int>(event.text.size());
    LOGFAIL();
    return -1;
}

int input_dev_poll(input_dev& device, int channel, int events, device_callback function)
{
    if (channel != 0 || events != device_readable)
        return -1;
    device.consumer = function;
    device.events.clear();
    return 0;
}

void input_dev_deliver(input_dev& device, input_event event)
{
    device.events.push_back(std::move(event));
    device.consumer(device, device_readable, 0);
}

std::optional<input_event> parse_input_text(std::string_view line)
{
    const std::string_view text = line.substr(0, line.find_last_not_of(" \t\n\v\f\r") + 1);
    for (const char* hook : {"hu", "hd"}) {
        if (iequals(text, hook))
            return input_event{input_event_type::hook, hook};
    }
    if (iequals(text, "quit"))
        return input_event{input_event_type::quit, "quit"};
    if (!text.empty() && text.find_first_not_of("0123456789*#.") == std::string_view::npos)
        return input_event{input_event_type::digits, std::string{text}};
    return std::nullopt;
}

byte_view input_dev_receive(input_dev& device, int fd, byte_span buffer)
{
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
        LOGSYSERR();
        return {};
    }
    if (n == 0)
        unregister_object(&device);
    return buffer.first(static_cast<size_t>(n));
}

} // namespace gw::vox
