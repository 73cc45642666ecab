#include "common/stream_io.h"

#include "common/inet.h"
#include "platform/clock.h"

#include <fcntl.h>

#include <cerrno>

namespace gw {
namespace {

using std::chrono::milliseconds;
using deadline = std::optional<monotonic_time>;

deadline deadline_after(milliseconds limit)
{
    return limit > 0ms ? deadline{platform::now() + limit} : std::nullopt;
}

int wait_until(int fd, short events, deadline end)
{
    for (;;) {
        const milliseconds left =
            end ? std::max(0ms, std::chrono::ceil<milliseconds>(*end - platform::now()))
                : platform::forever;
        pollfd watch{.fd = fd, .events = events};
        const int ready = platform::poll({&watch, 1}, left);
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return errno;
        if (left == 0ms)
            return ETIMEDOUT;
    }
}

// `move` takes the bytes that are left, and gives what send or recv gave.
template <typename Bytes, typename Move>
int transfer(int fd, short events, Bytes rest, milliseconds limit, Move move)
{
    const deadline end = deadline_after(limit);
    while (!rest.empty()) {
        if (const int error = wait_until(fd, events, end))
            return error;
        const ssize_t count = move(rest);
        if (count > 0)
            rest = rest.subspan(static_cast<size_t>(count));
        else if (count == 0)
            return EPIPE;
        else if (errno != EAGAIN && errno != EINTR)
            return errno;
    }
    return 0;
}

int finish_connect(int fd, deadline end)
{
    int error = wait_until(fd, POLLOUT, end);
    socklen_t size = sizeof error;
    if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return errno;
    return error;
}

} // namespace

int connect_within(int fd, const sockaddr_in& address, milliseconds limit)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    int error = connect(fd, as_sockaddr(address), sizeof address) < 0 ? errno : 0;
    if (error == EINPROGRESS)
        error = finish_connect(fd, deadline_after(limit));
    fcntl(fd, F_SETFL, flags);
    return error;
}

int send_within(int fd, byte_view data, milliseconds limit)
{
    return transfer(fd, POLLOUT, data, limit, [fd](byte_view rest) {
        return send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    });
}

int receive_within(int fd, byte_span buffer, milliseconds limit)
{
    return transfer(fd, POLLIN, buffer, limit, [fd](byte_span rest) {
        return recv(fd, rest.data(), rest.size(), MSG_DONTWAIT);
    });
}

} // namespace gw
