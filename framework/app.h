// The start-up of a program that stands on the framework.
#pragma once

#include "common/bytes.h"
#include "framework/options.h"

namespace gw {
inline namespace framework {

// Loads the options (none with an empty table), seeds the random generators, and installs the
// signal handlers and the exit hook. A bad command line ends the process.
int app_init(int argc, const char* const* argv, std::span<const app_option> table,
             std::string_view program);

// Sends one datagram to the address in DEBUG_SERVER, if there is one.
void send_debug_message(byte_view data);

} // namespace framework
} // namespace gw
