// The input device whose user types at a terminal.
#include "common/environment.h"
#include "framework/loop.h"
#include "vox/device/devices.h"
#include "vox/device/input_dev.h"

#include <fcntl.h>

namespace gw::vox {
namespace {

struct kbinput_dev : input_dev {
    using input_dev::input_dev;

    unique_fd input;
    unique_fd separate_output;

    int output() const { return separate_output ? separate_output.get() : input.get(); }
};

void kbinput_callback(kbinput_dev& device, int, int fd)
{
    uint8_t line[max_input_text];
    if (const auto event = parse_input_text(text_of(input_dev_receive(device, fd, line))))
        input_dev_deliver(device, *event);
}

int kbinput_poll(kbinput_dev& device, int channel, int events, device_callback function)
{
    if (input_dev_poll(device, channel, events, function) < 0)
        return -1;
    if (function)
        register_sock(device.input.get(), sock_readable, {device, kbinput_callback});
    else
        unregister_sock(device.input.get(), {device, kbinput_callback});
    return 0;
}

int kbinput_write(kbinput_dev& device, int, byte_view record)
{
    const auto event = decode_input_event(record);
    if (!event)
        return -1;
    const std::string line = event->text + '\n';
    if (::write(device.output(), line.data(), line.size()) == std::ssize(line))
        return static_cast<int>(record.size());
    LOGSYSERR();
    return -1;
}

void kbinput_release(kbinput_dev& device)
{
    delete &device;
}

constexpr media_device_ops kbinput_dev_ops{
    .release = slot<kbinput_release>,
    .write = slot<kbinput_write>,
    .read = slot<input_dev_read>,
    .poll = slot<kbinput_poll>,
};

} // namespace

device_ptr kbinput_init(int index)
{
    auto device = std::make_unique<kbinput_dev>(kbinput_dev_ops, "kbinput");
    if (const auto prefix = environment("KBDEV")) {
        device_node node = open_numbered_node(*prefix, index, O_RDWR);
        if (!node.fd)
            DLOG("cannot open device %s: %m", node.path.c_str());
        device->input = std::move(node.fd);
    } else if (index == 0) {
        device->input.reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
        device->separate_output.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    }
    return device->input ? adopt_device(std::move(device)) : nullptr;
}

} // namespace gw::vox
