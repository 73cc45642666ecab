// Sockets that are seldom ready, which the loop watches through one descriptor for them all.
//
// poll costs time for each descriptor in each pass. vox has some fifty listening sockets and
// control connections that are silent while speech flows, and in the loop's own registry they would
// double the cost of every packet.
#pragma once

#include "framework/loop.h"

namespace gw {
inline namespace framework {

// As register_sock for sock_readable. A socket must be unregistered before it is closed: the kernel
// drops a closed descriptor from the set without a word, so its callback never hears of it, and
// looking for closed ones would cost each pass what the set saves.
int register_quiet_sock(int fd, sock_callback function);
void unregister_quiet_sock(int fd);

// One of the steps of unregister_object.
void unregister_quiet_socks(const void* owner);

} // namespace framework
} // namespace gw
