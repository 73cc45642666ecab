// The input device whose user is a program at the other end of a datagram link.
#include "common/inet.h"
#include "common/text.h"
#include "framework/loop.h"
#include "platform/root.h"
#include "vox/device/devices.h"
#include "vox/device/input_dev.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

namespace gw::vox {
namespace {

struct uinput_dev : input_dev {
    using input_dev::input_dev;

    unique_fd socket;
    sockaddr_un peer{};
};

bool is_socket(const std::string& path)
{
    struct stat file {};
    return ::stat(platform::host_path(path).c_str(), &file) == 0 && S_ISSOCK(file.st_mode);
}

// The name is abstract: it follows a zero byte, and leaves no file behind.
unique_fd unix_dg_bind(const std::string& name)
{
    sockaddr_un address{.sun_family = AF_UNIX};
    const size_t size = 1 + name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
    unique_fd socket{::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (socket && ::bind(socket.get(), as_sockaddr(address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size)) == 0)
        return socket;
    LOGSYSERR();
    return {};
}

int send_text(const uinput_dev& device, const std::string& text)
{
    const ssize_t n = ::sendto(device.socket.get(), text.data(), text.size(), 0,
                               as_sockaddr(device.peer), sizeof device.peer);
    if (n == std::ssize(text))
        return static_cast<int>(n);
    LOGSYSERR();
    return -1;
}

void uinput_callback(uinput_dev& device, int, int fd)
{
    DLOG("SOCKIN");
    char text[max_input_text];
    const ssize_t n = ::recv(fd, text, sizeof text, 0);
    if (n < 0)
        return LOGSYSERR();
    std::fwrite(text, 1, static_cast<size_t>(n), stderr);
    const auto event = parse_input_text({text, static_cast<size_t>(n)});
    if (device.consumer && event && event->type != input_event_type::quit)
        input_dev_deliver(device, *event);
}

int uinput_write(uinput_dev& device, int, byte_view record)
{
    const auto event = decode_input_event(record);
    const int sent = event ? send_text(device, event->text) : -1;
    if (!event || sent < 0)
        return -1;
    std::fprintf(stderr, "%s\nret_len=%d, event_len=%d\n", event->text.c_str(), sent,
                 static_cast<int>(event->text.size()));
    return static_cast<int>(record.size());
}

void uinput_release(uinput_dev& device)
{
    delete &device;
}

constexpr media_device_ops uinput_dev_ops{
    .release = slot<uinput_release>,
    .write = slot<uinput_write>,
    .read = slot<input_dev_read>,
    .poll = slot<input_dev_poll>,
};

} // namespace

device_ptr uinput_init(int index)
{
    std::string path = format("/tmp/.qovinfo%d", index);
    if (index == 0 && !is_socket(path))
        path = "/tmp/.qovinfo";
    if (!is_socket(path))
        return nullptr;

    auto device = std::make_unique<uinput_dev>(uinput_dev_ops, "uinput");
    device->peer = platform::unix_address(path);
    device->socket = unix_dg_bind(format(".uinput%dp%d", index, ::getpid()));
    if (!device->socket || send_text(*device, format("vox%d ready\n", index)) < 0)
        return nullptr;
    register_sock(device->socket.get(), sock_readable, {*device, uinput_callback});
    DLOG("qovui path: %s, dev->ctl_fd: %d", path.c_str(), device->socket.get());
    return adopt_device(std::move(device));
}

} // namespace gw::vox
