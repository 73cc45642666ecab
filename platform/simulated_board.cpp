#include "platform/board.h"
#include "platform/root.h"
#include "platform/sim_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstring>

namespace gw::platform {
namespace {

// Real time, whatever clock the program runs on: the board is another process.
constexpr int board_patience_ms = 5000;

bool wait_for(int fd, short events)
{
    pollfd entry{.fd = fd, .events = events};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, board_patience_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        errno = ETIMEDOUT;
    return ready > 0;
}

bool send_call(int node, sim_call header, std::span<uint8_t> argument, const unique_fd& answer_to)
{
    iovec parts[] = {{&header, sizeof header}, {argument.data(), argument.size()}};
    const int passed[] = {answer_to.get(), node};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
    msghdr message{.msg_iov = parts,
                   .msg_iovlen = std::size(parts),
                   .msg_control = control,
                   .msg_controllen = sizeof control};
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_len = CMSG_LEN(sizeof passed);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(rights), passed, sizeof passed);

    while (::sendmsg(node, &message, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        if (errno != EAGAIN || !wait_for(node, POLLOUT))
            return false;
    }
    return true;
}

int call(int node, sim_call header, std::span<uint8_t> argument = {})
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) < 0)
        return -1;
    const unique_fd ours{ends[0]};
    if (!send_call(node, header, argument, unique_fd{ends[1]}) || !wait_for(ours.get(), POLLIN))
        return -1;

    // A board that goes away answers with end of file, which leaves this error in place.
    sim_result result{.error = EIO};
    iovec parts[] = {{&result, sizeof result}, {argument.data(), argument.size()}};
    msghdr message{.msg_iov = parts, .msg_iovlen = std::size(parts)};
    if (::recvmsg(ours.get(), &message, 0) < 0)
        return -1;
    if (result.error == 0)
        return 0;
    errno = result.error;
    return -1;
}

class simulator final : public board {
public:
    unique_fd open(std::string_view path, int flags) override
    {
        const std::string name = host_path(path);
        struct stat info {};
        if (::stat(name.c_str(), &info) < 0)
            return {};
        if (!S_ISSOCK(info.st_mode)) // the serial line is a pseudo-terminal
            return unique_fd{::open(name.c_str(), flags | O_CLOEXEC)};

        unique_fd node{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
        const sockaddr_un address = unix_address(path);
        if (!node ||
            ::connect(node.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) <
                0 ||
            call(node.get(), {sim_call_kind::open, static_cast<uint32_t>(flags)}) < 0 ||
            ::fcntl(node.get(), F_SETFL, flags & O_NONBLOCK) < 0)
            return {};
        return node;
    }

    int request(int fd, uint32_t code, std::span<uint8_t> argument) override
    {
        return call(fd, {sim_call_kind::request, code}, argument);
    }

    int reboot() override { return report({sim_call_kind::reboot}); }

    int set_wall_clock(std::chrono::sys_seconds time) override
    {
        const int64_t seconds = time.time_since_epoch().count();
        uint8_t argument[sizeof seconds];
        std::memcpy(argument, &seconds, sizeof seconds);
        return report({sim_call_kind::clock}, argument);
    }

    int set_realtime_priority(int priority) override
    {
        return report({sim_call_kind::priority, static_cast<uint32_t>(priority)});
    }

private:
    // Without boardsim there is nobody to tell, and nothing that could have failed.
    int report(sim_call header, std::span<uint8_t> argument = {})
    {
        const unique_fd machine = open(sim_machine_node, O_WRONLY);
        return machine ? call(machine.get(), header, argument) : 0;
    }
};

} // namespace

board& simulated_board()
{
    static simulator instance;
    return instance;
}

} // namespace gw::platform
