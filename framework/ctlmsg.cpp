#include "framework/log.h"
#include "framework/sockets.h"

#include <array>
#include <cstring>

namespace gw {
inline namespace framework {
namespace {

constexpr size_t max_name_length = 31;
constexpr size_t max_message_size = 4096;
constexpr size_t max_passed_fds = 253; // the kernel's limit

struct control_room {
    alignas(cmsghdr) uint8_t bytes[CMSG_SPACE(max_passed_fds * sizeof(int))] = {};
};

void attach_fds(msghdr& header, control_room& room, std::span<const unique_fd> fds)
{
    const size_t size = fds.size() * sizeof(int);
    header.msg_control = room.bytes;
    header.msg_controllen = CMSG_SPACE(size);
    cmsghdr* control = CMSG_FIRSTHDR(&header);
    control->cmsg_len = CMSG_LEN(size);
    control->cmsg_level = SOL_SOCKET;
    control->cmsg_type = SCM_RIGHTS;
    for (size_t i = 0; i < fds.size(); ++i) {
        const int fd = fds[i].get();
        std::memcpy(CMSG_DATA(control) + i * sizeof fd, &fd, sizeof fd);
    }
}

// Returns the part of `room` that was filled.
std::span<unique_fd> take_fds(msghdr& header, std::span<unique_fd> room)
{
    size_t stored = 0;
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control;
         control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int number = -1;
            std::memcpy(&number, CMSG_DATA(control) + i * sizeof number, sizeof number);
            unique_fd fd{number};
            if (stored < room.size())
                room[stored++] = std::move(fd);
        }
    }
    return room.first(stored);
}

} // namespace

int send_ctlmsg(int sock, const ctlmsg& message)
{
    if (message.fds.size() > max_passed_fds) {
        LOGFAIL();
        errno = EINVAL;
        return -1;
    }
    std::string name = message.name.substr(0, std::min(message.name.find('\0'), max_name_length));
    iovec parts[] = {{name.data(), name.size() + 1}, {message.data.data(), message.data.size()}};
    msghdr header{.msg_iov = parts, .msg_iovlen = std::size(parts)};
    control_room control;
    if (!message.fds.empty())
        attach_fds(header, control, message.fds);

    const ssize_t sent = ::sendmsg(sock, &header, MSG_NOSIGNAL);
    if (sent < 0)
        LOGSYSERR();
    return static_cast<int>(sent);
}

int recv_ctlmsg(int sock, ctlmsg& message)
{
    std::array<uint8_t, max_message_size> buffer;
    iovec part{buffer.data(), buffer.size()};
    control_room control;
    msghdr header{.msg_iov = &part,
                  .msg_iovlen = 1,
                  .msg_control = control.bytes,
                  .msg_controllen = sizeof control.bytes};
    const ssize_t size = ::recvmsg(sock, &header, MSG_CMSG_CLOEXEC);
    if (size < 0) {
        LOGSYSERR();
        return -1;
    }
    message.fds = take_fds(header, message.fds);

    const byte_view received{buffer.data(), static_cast<size_t>(size)};
    byte_reader in{received};
    message.name =
        in.text(std::min(text_of(received).find('\0'), received.size())).substr(0, max_name_length);
    in.skip(1);
    byte_writer out{message.data};
    out.bytes(in.bytes(std::min(in.remaining(), out.remaining())));
    message.data = out.written();
    return static_cast<int>(size);
}

} // namespace framework
} // namespace gw
