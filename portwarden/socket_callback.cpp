#include "portwarden/socket_callback.h"

#include "common/inet.h"
#include "common/text.h"
#include "platform/root.h"
#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

constexpr size_t max_message_size = 1024;
constexpr size_t max_line_length = 255;
constexpr int retries_when_busy = 5;

template <typename Transfer>
ssize_t with_retries(Transfer transfer)
{
    ssize_t size = transfer();
    for (int retry = 0; size < 0 && errno == EAGAIN && retry < retries_when_busy; ++retry)
        size = transfer();
    return size;
}

void deliver_lines(const socket_callback& endpoint, std::string_view text)
{
    if (text.starts_with("MSG")) // an instant message, whose lines are not commands
        return endpoint.handler(text);
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    // The tail of a line that is too long may be a caller's name, and is no command either.
    for (const std::string_view line : split(text, '\n')) {
        if (line.size() < max_line_length)
            endpoint.handler(line);
        else
            LOG_FAILED();
    }
}

void info_callback(socket_callback& endpoint, int events, int fd)
{
    const bool is_stream = endpoint.kind == link_kind::stream;
    if (!(events & sock_readable)) {
        if (is_stream)
            endpoint.socket.stop_watching();
        return;
    }

    char data[max_message_size];
    const ssize_t size = with_retries([&] { return ::recv(fd, data, sizeof data, 0); });
    if (size < 0)
        LOG_SYS_ERROR();
    if (size > 0) {
        // sigagent sends each text with its terminating zero.
        const std::string_view text{data, static_cast<size_t>(size)};
        deliver_lines(endpoint, text.substr(0, text.find('\0')));
    } else if (is_stream && (size == 0 || events & sock_error)) {
        endpoint.socket.stop_watching();
    }
}

unique_fd open_socket(std::string_view path, link_kind kind)
{
    const int type = kind == link_kind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    unique_fd sock{::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (!sock)
        return {};

    const sockaddr_un address = platform::unix_address(path);
    if (kind == link_kind::datagram)
        ::unlink(address.sun_path); // left by an earlier run
    const auto attach = kind == link_kind::datagram ? ::bind : ::connect;
    if (attach(sock.get(), as_sockaddr(address), sizeof address) < 0)
        return {};
    return sock;
}

} // namespace

std::unique_ptr<socket_callback> callback_create(line_handler handler, std::string_view path,
                                                 link_kind kind)
{
    unique_fd sock = open_socket(path, kind);
    if (!sock) {
        LOG_SYS_ERROR();
        return nullptr;
    }
    auto endpoint = std::make_unique<socket_callback>();
    endpoint->handler = handler;
    endpoint->kind = kind;
    endpoint->socket.watch(std::move(sock), {*endpoint, info_callback});
    return endpoint;
}

void set_default_path(socket_callback& endpoint, std::string_view path)
{
    endpoint.peer = platform::unix_address(path);
}

int unix_write(const socket_callback& endpoint, std::string_view text)
{
    const std::string line = std::string{text.substr(0, max_message_size - 1)} + '\n';
    const int fd = endpoint.socket.get();
    const ssize_t size = with_retries([&] {
        return ::sendto(fd, line.data(), line.size(), 0, as_sockaddr(endpoint.peer),
                        sizeof endpoint.peer);
    });
    if (size < 0)
        LOG_TRACE("sock %d: %m", fd);
    return static_cast<int>(size);
}

std::string_view chop(std::string_view line)
{
    return trim(line);
}

} // namespace gw::portwarden
