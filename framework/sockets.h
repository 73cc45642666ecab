// Opening sockets with the program's standard options, and small operations on them. Every failure
// is logged, and leaves its cause in errno.
#pragma once

#include "common/bytes.h"
#include "framework/address.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace gw {
inline namespace framework {

// Each comes in two forms. One makes a blocking socket, and gives none on failure. The other works
// on the caller's socket, and returns it or -1.
unique_fd tcp_connect(const sockaddr_in& address);
int tcp_connect(int sock, const sockaddr_in& address);
unique_fd tcp_bind(const sockaddr_in& address);
int tcp_bind(int sock, const sockaddr_in& address);
unique_fd tcp_listen(const sockaddr_in& address);
int tcp_listen(int sock, const sockaddr_in& address);
unique_fd udp_connect(const sockaddr_in& address);
int udp_connect(int sock, const sockaddr_in& address);

// A given port is bound with SO_REUSEADDR. Port 0 takes a random one from 5000 up that nobody else
// holds. A multicast address binds the wildcard address and joins the group.
unique_fd udp_bind(const sockaddr_in& address);
int udp_bind(int sock, const sockaddr_in& address);

// Stream sockets. Listening replaces whatever is at the path.
unique_fd unix_listen(std::string_view path);
int unix_listen(int sock, std::string_view path);
unique_fd unix_connect(std::string_view path);
int unix_connect(int sock, std::string_view path);

// poll's returned events; 0 on time-out, -1 on failure.
int wait_socket(int fd, int events, std::chrono::milliseconds timeout);

// Switches a socket-level option such as SO_BROADCAST. Returns 0 or -1, and does not log.
int set_socket_flag(int sock, int option, bool on);

// The pending error of the socket, or -1.
int getsockerr(int sock);

// The IPv4 address that the socket is bound to.
std::optional<sockaddr_in> bound_address(int sock);

// Sends to the broadcast address of every interface that has one. Returns the last send's result.
int broadcast(int sock, byte_view data, int flags, uint16_t port);

// A message with descriptors, for a unix socket.
struct ctlmsg {
    std::string name; // at most 31 characters travel
    std::span<unique_fd> fds;
    byte_span data;
};

// Both return the byte count, or -1. For receiving, `fds` and `data` are the room and shrink to
// what was stored; data that finds no room is dropped, and such descriptors are closed.
int send_ctlmsg(int sock, const ctlmsg& message);
int recv_ctlmsg(int sock, ctlmsg& message);

} // namespace framework
} // namespace gw
