#include "sigagent/runtime/ksock.h"

#include "common/inet.h"
#include "sigagent/runtime/log.h"
#include "sigagent/runtime/resolv.h"

#include <unistd.h>

#include <cerrno>

namespace gw::sigagent {
namespace {

// A flood can make replies faster than they leave. Those beyond these are lost, as on a full link.
constexpr size_t most_queued = 512;
constexpr size_t most_queued_bytes = 1 << 20;

int ksock_fd_cmp(const ksock& sock, int fd)
{
    return three_way(sock.fd, fd);
}

ksock* ksock_find(const ksock_list& sockets, int fd)
{
    return fd < 0 ? nullptr : klist_search_ex(sockets, fd, ksock_fd_cmp);
}

send_buf copy_of(byte_view data, const destination& to)
{
    return {{data.begin(), data.end()}, to};
}

bool has_room(const ksock& sock, size_t bytes)
{
    for (const send_buf& waiting : sock.queue)
        bytes += waiting.data.size();
    return sock.queue.size() < most_queued && bytes <= most_queued_bytes;
}

int enqueue(ksock& sock, send_buf datagram)
{
    if (!has_room(sock, datagram.data.size()))
        return FAIL_WITH("send queue of sock %d is full!", sock.fd);
    return klist_push_back(sock.queue, std::make_unique<send_buf>(std::move(datagram)));
}

// A datagram that waits for the address of its host.
struct send_buf_resolv {
    kref<ksock> sock;
    byte_vector data;
    uint16_t port;

    void operator()(std::optional<in_addr> address)
    {
        if (address && sock)
            enqueue(*sock, {std::move(data), make_address(*address, port)});
    }
};

// A callback may unregister any socket, its own too.
void dispatch(const kref<ksock>& sock, bool ready, ksock_callback ksock::*which)
{
    if (ready && sock && sock.get()->*which)
        (sock.get()->*which)(*sock);
}

} // namespace

int ksock_cmp(const ksock& a, const ksock& b)
{
    return ksock_fd_cmp(a, b.fd);
}

int ksock_register(ksock_list& sockets, int fd, ksock_callback on_send, ksock_callback on_recv,
                   ksock_callback on_error)
{
    auto sock = std::make_unique<ksock>();
    sock->fd = fd;
    sock->on_send = on_send;
    sock->on_recv = on_recv;
    sock->on_error = on_error;
    return klist_insert(sockets, std::move(sock)) < 0 ? FAIL_WITH("insert error!") : 0;
}

int ksock_unregister(ksock_list& sockets, int fd)
{
    return klist_delete_ex(sockets, fd, ksock_fd_cmp);
}

int ksock_run(ksock_list& sockets, std::chrono::milliseconds timeout)
{
    std::vector<kref<ksock>> polled;
    std::vector<pollfd> entries;
    polled.reserve(sockets.size());
    entries.reserve(sockets.size());
    for (ksock& sock : sockets) {
        const short events = sock.queue.empty() ? POLLIN : POLLIN | POLLOUT;
        polled.emplace_back(&sock);
        entries.push_back({.fd = sock.fd, .events = events});
    }

    if (TEMP_FAILURE_RETRY(platform::poll(entries, timeout)) < 0)
        return -1;

    for (size_t i = 0; i < entries.size(); ++i) {
        const short ready = entries[i].revents;
        dispatch(polled[i], ready & POLLIN, &ksock::on_recv);
        dispatch(polled[i], ready & POLLOUT, &ksock::on_send);
        dispatch(polled[i], ready & (POLLERR | POLLHUP), &ksock::on_error);
    }
    ksock_unregister(sockets, -1);
    return 0;
}

int ksock_sendto(ksock_list& sockets, int fd, byte_view data, const destination& to)
{
    ksock* sock = ksock_find(sockets, fd);
    return sock ? enqueue(*sock, copy_of(data, to)) : FAIL_WITH("not found!");
}

int ksock_send(ksock_list& sockets, int fd, byte_view data)
{
    ksock* sock = ksock_find(sockets, fd);
    return sock ? enqueue(*sock, copy_of(data, {})) : FAIL_WITH("sock %d not found!", fd);
}

int ksock_dns_sendto(ksock_list& sockets, int fd, byte_view data, std::string_view host,
                     uint16_t port, resolver& dns)
{
    ksock* sock = ksock_find(sockets, fd);
    if (!sock)
        return FAIL_WITH("sock = %d not found!", fd);
    if (const auto address = resolver_lookup(dns, host))
        return enqueue(*sock, copy_of(data, make_address(*address, port)));
    return resolver_go(dns, host, send_buf_resolv{sock, {data.begin(), data.end()}, port});
}

ssize_t send_buf_send(int fd, const send_buf& datagram)
{
    const auto send_to = [&](const sockaddr* address, socklen_t size) {
        return TEMP_FAILURE_RETRY(::sendto(fd, datagram.data.data(), datagram.data.size(),
                                           MSG_DONTWAIT | MSG_NOSIGNAL, address, size));
    };
    if (const auto* inet = std::get_if<sockaddr_in>(&datagram.to))
        return send_to(as_sockaddr(*inet), sizeof *inet);
    if (const auto* local = std::get_if<sockaddr_un>(&datagram.to))
        return send_to(as_sockaddr(*local), sizeof *local);
    return send_to(nullptr, 0);
}

ssize_t receive_datagram(int fd, byte_span buffer, sockaddr_in& sender)
{
    socklen_t size = sizeof sender;
    return TEMP_FAILURE_RETRY(
        ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, as_sockaddr(sender), &size));
}

} // namespace gw::sigagent
