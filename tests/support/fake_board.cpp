#include "tests/support/fake_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace gw::test {
namespace {

bool is_closed(const unique_fd& driver_end)
{
    pollfd entry{.fd = driver_end.get()};
    return ::poll(&entry, 1, 0) > 0;
}

} // namespace

uint32_t fake_board::driver_request::word(size_t index) const
{
    byte_reader in{argument};
    in.skip(4 * index);
    return in.le32();
}

void fake_board::feed(const std::string& node, byte_view data)
{
    for (const open_file& file : files_) {
        if (file.node == node && file.readable)
            ::send(file.driver_end.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

std::vector<byte_vector> fake_board::take_written(const std::string& node)
{
    std::vector<byte_vector> writes;
    uint8_t data[4096];
    for (const open_file& file : files_) {
        while (file.node == node) {
            const ssize_t n = ::recv(file.driver_end.get(), data, sizeof data, MSG_DONTWAIT);
            if (n > 0)
                writes.emplace_back(data, data + n);
            else if (n == 0 || errno != ECONNRESET) // a close with unread input reports this once
                break;
        }
    }
    return writes;
}

size_t fake_board::open_count(const std::string& node) const
{
    return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [&](const auto& file) {
        return file.node == node && !is_closed(file.driver_end);
    }));
}

void fake_board::hang_up(const std::string& node)
{
    std::erase_if(files_, [&](const open_file& file) { return file.node == node; });
}

unique_fd fake_board::open(std::string_view path, int flags)
{
    const std::string node{path};
    if (const auto host = host_nodes.find(node); host != host_nodes.end())
        return unique_fd{::open(host->second.c_str(), flags)};
    if (!nodes.contains(node) && !stream_nodes.contains(node)) {
        errno = ENOENT;
        return {};
    }
    int ends[2];
    const int type = stream_nodes.contains(node) ? SOCK_STREAM : SOCK_SEQPACKET;
    if (::socketpair(AF_UNIX, type, 0, ends) < 0)
        return {};
    ::fcntl(ends[0], F_SETFL, flags & O_NONBLOCK);
    files_.push_back({node, (flags & O_ACCMODE) != O_WRONLY, unique_fd{ends[1]}});
    node_of_fd_[ends[0]] = node;
    return unique_fd{ends[0]};
}

int fake_board::request(int fd, uint32_t code, std::span<uint8_t> argument)
{
    int error = EBADF;
    if (const auto node = node_of_fd_.find(fd); node != node_of_fd_.end()) {
        requests.push_back({node->second, code, {argument.begin(), argument.end()}});
        error = on_request ? on_request(node->second, code, argument) : 0;
    }
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

int fake_board::reboot()
{
    ++reboots;
    return 0;
}

int fake_board::set_wall_clock(std::chrono::sys_seconds time)
{
    clock_step = time;
    return 0;
}

int fake_board::set_realtime_priority(int value)
{
    priority = value;
    return 0;
}

} // namespace gw::test
