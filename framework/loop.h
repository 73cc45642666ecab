// The event loop and its registry of descriptors. A callback may register and unregister anything,
// itself included.
#pragma once

#include "common/callback.h"
#include "platform/clock.h"

#include <optional>

namespace gw {
inline namespace framework {

// Asked for (the first two) and reported, or-ed together. Error also stands for hang-up.
inline constexpr int sock_readable = 1;
inline constexpr int sock_writable = 4;
inline constexpr int sock_error = 8;

using sock_callback = callback<void(int events, int fd)>;

// A registration is its descriptor and callback together: `{record, function}`. Registering it
// again replaces the events and returns its slot; a new one returns the number of slots.
int register_sock(int fd, int events, sock_callback function);
// -1 when it was not registered.
int unregister_sock(int fd, sock_callback function);
// Drops every registration, scheduled task and quit handler of a record. For its destructor.
void unregister_object(const void* owner);

// Runs a callback for the returned events of `entry`, as the loop does for a registered one.
void app_dispatch_sock(const pollfd& entry, sock_callback function);

enum class loop_type { blocking = 0, polling = 1 };
int app_set_loop_type(loop_type type, std::optional<std::chrono::milliseconds> interval = {});

// Runs until app_quit, and returns the low byte of its code.
int app_run();
// Safe in a signal handler.
int app_quit(int code);
// Handlers run newest first, when the loop ends and again at exit.
int app_on_quit(callback<void()> handler);

// What app_init leaves for the exit of the process: runs the quit handlers, and flushes and closes
// descriptors 0 to 255.
void app_exit_hook();

// Polls the registered descriptors and calls back the ready ones. Returns poll's result.
int app_poll_socks(std::chrono::milliseconds timeout);

// One pass that does not wait. Returns the time to the next timer, or platform::forever.
std::chrono::milliseconds _app_schedule();

} // namespace framework
} // namespace gw
