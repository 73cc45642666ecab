// The socket registry: the agent's one poll, and a queue of outgoing datagrams for each socket.
#pragma once

#include "common/bytes.h"
#include "common/callback.h"
#include "platform/clock.h"
#include "sigagent/runtime/klist.h"
#include "sigagent/runtime/kobject.h"

#include <netinet/in.h>
#include <sys/un.h>

#include <variant>

namespace gw::sigagent {

struct ksock;
struct resolver;

// None for a connected socket.
using destination = std::variant<std::monostate, sockaddr_in, sockaddr_un>;

struct send_buf {
    byte_vector data;
    destination to;
};

using ksock_callback = callback<int(ksock&)>;

// The descriptor belongs to whoever registered it. A callback that closes it sets `fd` to -1, and
// the registry drops the record after the pass.
struct ksock : kobject {
    static constexpr char type[] = "ksock";
    ksock() : kobject{type, nullptr} {}

    int fd = -1;
    klist<send_buf> queue;
    ksock_callback on_send;
    ksock_callback on_recv;
    ksock_callback on_error;
};

int ksock_cmp(const ksock& a, const ksock& b);

// Ascending by descriptor.
using ksock_list = klist<ksock>;

int ksock_register(ksock_list& sockets, int fd, ksock_callback on_send, ksock_callback on_recv,
                   ksock_callback on_error);
int ksock_unregister(ksock_list& sockets, int fd);

// One poll and its callbacks. A writable socket sends one datagram a pass.
int ksock_run(ksock_list& sockets, std::chrono::milliseconds timeout);

// These queue a copy; -1 when the descriptor is not registered or its queue is full.
int ksock_sendto(ksock_list& sockets, int fd, byte_view data, const destination& to);
int ksock_send(ksock_list& sockets, int fd, byte_view data);
// The datagram waits for the name, and is dropped when the name does not resolve.
int ksock_dns_sendto(ksock_list& sockets, int fd, byte_view data, std::string_view host,
                     uint16_t port, resolver& dns);

// For the send callbacks: one sendto that never blocks, repeated while it is interrupted.
ssize_t send_buf_send(int fd, const send_buf& datagram);
// The same for the receive callbacks of UDP sockets.
ssize_t receive_datagram(int fd, byte_span buffer, sockaddr_in& sender);

} // namespace gw::sigagent
