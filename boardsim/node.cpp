#include "boardsim/node.h"

#include "common/text.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace gw::boardsim {
namespace {

using platform::sim_call;
using platform::sim_call_kind;

constexpr size_t max_message = 8192;
// More than a socket holds, yet a program that never stops writing cannot keep the loop.
constexpr int max_messages_per_pass = 1024;

struct message {
    std::array<uint8_t, max_message> data;
    // Only a call has these.
    unique_fd answer_to;
    unique_fd callers_end;
};

ssize_t receive(int socket, message& into)
{
    int passed[2];
    iovec part{into.data.data(), into.data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)];
    msghdr header{.msg_iov = &part,
                  .msg_iovlen = 1,
                  .msg_control = control,
                  .msg_controllen = sizeof control};
    const ssize_t size = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    const cmsghdr* rights = size < 0 ? nullptr : CMSG_FIRSTHDR(&header);
    if (!rights || rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS)
        return size;
    // Whatever else a program passes is closed again, and the message counts as a write.
    const size_t count =
        std::min((rights->cmsg_len - CMSG_LEN(0)) / sizeof(int), std::size(passed));
    std::memcpy(passed, CMSG_DATA(rights), count * sizeof(int));
    unique_fd first{count > 0 ? passed[0] : -1};
    unique_fd second{count > 1 ? passed[1] : -1};
    if (count == std::size(passed) && !(header.msg_flags & MSG_CTRUNC)) {
        into.answer_to = std::move(first);
        into.callers_end = std::move(second);
    }
    return size;
}

void answer(int socket, int error, byte_span argument)
{
    platform::sim_result result{.error = error};
    iovec parts[] = {{&result, sizeof result}, {argument.data(), argument.size()}};
    const msghdr header{.msg_iov = parts, .msg_iovlen = std::size(parts)};
    ::sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void drain(int socket)
{
    uint8_t ignored = 0;
    while (::recv(socket, &ignored, sizeof ignored, MSG_DONTWAIT) > 0) {
    }
}

// Tells the end of a file from a write of no bytes.
bool hung_up(int socket)
{
    pollfd entry{.fd = socket, .events = POLLRDHUP};
    return platform::poll({&entry, 1}, 0ms) > 0;
}

} // namespace

bool node::create()
{
    return listener_.listen(SOCK_SEQPACKET);
}

void node::watch(poll_set& set)
{
    files_.remove_if([](const open_file& file) { return !file.socket; });
    set.add(listener_.fd(), POLLIN, {*this, accept_file});
    for (open_file& file : files_)
        set.add(file.socket.get(), POLLIN, {file, serve_file});
}

bool node::in_use() const
{
    return std::ranges::any_of(files_, &open_file::is_open);
}

int node::refuse(const std::string& why, int error)
{
    events_.refuse(path(), why);
    return error;
}

void node::on_write(open_file&, byte_view)
{
    refuse("the node takes no writes");
}

int node::on_request(open_file&, uint32_t code, byte_span)
{
    return refuse(format("unknown request %#x", code), ENOTTY);
}

int node::on_machine_call(sim_call, byte_view)
{
    return refuse("unknown call", ENOTTY);
}

void node::accept_file(node& self, short)
{
    if (unique_fd socket = self.listener_.accept())
        self.files_.push_back({self, std::move(socket)});
}

void node::serve_file(open_file& file, short)
{
    for (int i = 0; i < max_messages_per_pass && file.owner.serve_message(file); ++i) {
    }
}

// False when there is no more to read for now.
bool node::serve_message(open_file& file)
{
    message received;
    const ssize_t size = receive(file.socket.get(), received);
    // A file closed with frames unread reports a reset first, and then its last writes.
    if (size < 0)
        return errno == ECONNRESET;
    if (size == 0 && hung_up(file.socket.get())) {
        file.socket.reset();
        return false;
    }

    const byte_span data{received.data.data(), static_cast<size_t>(size)};
    if (received.answer_to && data.size() >= sizeof(sim_call)) {
        sim_call call{};
        std::memcpy(&call, data.data(), sizeof call);
        const byte_span argument = data.subspan(sizeof call);
        const int error = carry_out(file, call, argument);
        if (std::exchange(file.discard_unread, false))
            drain(received.callers_end.get());
        answer(received.answer_to.get(), error, argument);
    } else if (file.writable) {
        on_write(file, data);
    } else {
        refuse("the file is not open for writing");
    }
    return true;
}

int node::carry_out(open_file& file, sim_call call, byte_span argument)
{
    if (call.kind == sim_call_kind::open) {
        const int error = on_open();
        file.readable = error == 0 && (call.code & O_ACCMODE) != O_WRONLY;
        file.writable = error == 0 && (call.code & O_ACCMODE) != O_RDONLY;
        return error;
    }
    if (call.kind == sim_call_kind::request)
        return on_request(file, call.code, argument);
    return on_machine_call(call, argument);
}

void deliver(const open_file& file, byte_view data)
{
    if (file.socket && file.readable)
        ::send(file.socket.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace gw::boardsim
