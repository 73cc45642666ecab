// Connecting, sending and receiving on a stream socket, whole and within a time limit.
//
// Each blocks, and returns 0 or an errno code: ETIMEDOUT at the limit, EPIPE when the peer has
// closed. A limit that is not positive is none.
#pragma once

#include "common/bytes.h"

#include <netinet/in.h>

#include <chrono>

namespace gw {

int connect_within(int fd, const sockaddr_in& address, std::chrono::milliseconds limit);
int send_within(int fd, byte_view data, std::chrono::milliseconds limit);
int receive_within(int fd, byte_span buffer, std::chrono::milliseconds limit);

} // namespace gw
