#include "framework/loop.h"

#include "framework/immortal.h"
#include "framework/log.h"
#include "framework/quiet_socks.h"
#include "framework/scheduler.h"
#include "framework/timer.h"
#include "framework/util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

namespace gw {
inline namespace framework {
namespace {

using std::chrono::milliseconds;

constexpr size_t registry_growth = 16;
constexpr int drain_passes = 1000;
constexpr int quit_code_mask = 0xff;
constexpr int quit_requested = 0x100;
constexpr int descriptors_closed_at_exit = 256;

struct registered_sock {
    sock_callback function; // none in a freed slot
    const char* name = nullptr;
};

// Slot i of `polled` belongs with slot i of `socks`; the first goes to poll as it is. A removal
// only marks its slot, so that the indexes hold while the dispatcher walks them.
struct sock_registry {
    std::vector<pollfd> polled;
    std::vector<registered_sock> socks;
    int freed_slots = 0;
};

using quit_handler = callback<void()>;
using quit_handlers = std::vector<quit_handler>;

loop_type current_loop_type = loop_type::blocking;
milliseconds polling_interval = 20000ms;
volatile std::sig_atomic_t quit_state = 0;

sock_registry& registry()
{
    return immortal<sock_registry>();
}

std::optional<size_t> find_slot(int fd, sock_callback function)
{
    const sock_registry& r = registry();
    for (size_t slot = 0; slot < r.polled.size(); ++slot) {
        if (r.polled[slot].fd == fd && r.socks[slot].function == function)
            return slot;
    }
    return std::nullopt;
}

void free_slot(size_t slot)
{
    sock_registry& r = registry();
    r.polled[slot] = {.fd = -1};
    r.socks[slot] = {};
    ++r.freed_slots;
}

void compact()
{
    sock_registry& r = registry();
    if (r.freed_slots == 0)
        return;
    size_t live = 0;
    for (size_t slot = 0; slot < r.polled.size(); ++slot) {
        if (r.polled[slot].fd < 0)
            continue;
        r.polled[live] = r.polled[slot];
        r.socks[live++] = r.socks[slot];
    }
    r.polled.resize(live);
    r.socks.resize(live);
    r.freed_slots = 0;
}

int callback_events(int revents)
{
    return (revents & (POLLIN | POLLPRI) ? sock_readable : 0) |
           (revents & POLLOUT ? sock_writable : 0) |
           (revents & (POLLERR | POLLHUP | POLLNVAL) ? sock_error : 0);
}

void log_errors(const pollfd& entry, const registered_sock& sock)
{
    const char* name = sock.name ? sock.name : "";
    if (entry.revents & POLLERR)
        DLOG("Error: %d callback=%s:[%p]", entry.fd, name, sock.function.address());
    if (entry.revents & POLLNVAL)
        DLOG("Invalid: %d callback=%s:[%p]", entry.fd, name, sock.function.address());
    if (entry.revents & POLLHUP)
        DLOG("Hang up: %d callback=%s:[%p]", entry.fd, name, sock.function.address());
}

void dispatch_one(const pollfd& entry, const registered_sock& sock)
{
    log_errors(entry, sock);
    call_logged(sock.function, callback_events(entry.revents), entry.fd);
}

// Holds no reference into the arrays across a callback, which may make them grow.
void dispatch(int ready)
{
    sock_registry& r = registry();
    for (size_t slot = 0; ready > 0 && slot < r.polled.size(); ++slot) {
        const pollfd entry = r.polled[slot];
        if (entry.revents == 0 || entry.fd < 0)
            continue;
        r.polled[slot].revents = 0;
        --ready;
        dispatch_one(entry, r.socks[slot]);
    }
}

bool is_interruption(int error)
{
    return error == EINTR || error == EAGAIN;
}

int poll_and_dispatch(milliseconds timeout)
{
    const int ready = platform::poll(registry().polled, timeout);
    if (ready < 0 && !is_interruption(errno))
        LOGSYSERR();
    dispatch(ready);
    return ready;
}

void blocking_pass()
{
    if ((app_poll_socks(0ms) < 0 && is_interruption(errno)) || quit_state)
        return;
    const milliseconds timeout = timer_check_timeout();
    if (!quit_state)
        app_poll_socks(timeout);
}

void polling_pass()
{
    if (app_poll_socks(0ms) > 0 && !quit_state)
        return;
    timer_check_timeout();
    if (quit_state)
        return;
    compact();
    platform::poll({}, polling_interval); // a sleep that SIGQUIT cuts short
}

void run_quit_handlers()
{
    const quit_handlers& handlers = immortal<quit_handlers>();
    for (size_t i = handlers.size(); i-- > 0;) {
        if (const quit_handler handler = handlers[i])
            handler();
    }
}

// The leak check comes after the exit hook, and its report needs a descriptor that is still open.
void keep_sanitizer_output()
{
#ifdef __SANITIZE_ADDRESS__
    const intptr_t fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, descriptors_closed_at_exit);
    if (fd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(fd));
#endif
}

} // namespace

int register_sock(int fd, int events, sock_callback function)
{
    if (fd < 0 || !function)
        return -1;
    sock_registry& r = registry();
    if (const auto slot = find_slot(fd, function)) {
        r.polled[*slot].events = static_cast<short>(events);
        return static_cast<int>(*slot);
    }
    if (r.polled.size() == r.polled.capacity()) {
        r.polled.reserve(r.polled.size() + registry_growth);
        r.socks.reserve(r.polled.capacity());
    }
    r.polled.push_back({.fd = fd, .events = static_cast<short>(events)});
    r.socks.push_back({function, addr_to_name(function.address())});
    return static_cast<int>(r.polled.size());
}

int unregister_sock(int fd, sock_callback function)
{
    const auto slot = find_slot(fd, function);
    if (!slot)
        return -1;
    free_slot(*slot);
    return 0;
}

void unregister_object(const void* owner)
{
    const sock_registry& r = registry();
    for (size_t slot = 0; slot < r.socks.size(); ++slot) {
        if (r.socks[slot].function.owner() == owner)
            free_slot(slot);
    }
    unregister_quiet_socks(owner);
    cancel_all_task(owner);
    for (quit_handler& handler : immortal<quit_handlers>()) {
        if (handler.owner() == owner)
            handler = {};
    }
}

void app_dispatch_sock(const pollfd& entry, sock_callback function)
{
    dispatch_one(entry, {function, addr_to_name(function.address())});
}

int app_set_loop_type(loop_type type, std::optional<milliseconds> interval)
{
    if (type != loop_type::blocking && type != loop_type::polling)
        return -1;
    current_loop_type = type;
    if (type == loop_type::polling && interval)
        polling_interval = std::max(*interval, 0ms);
    return 0;
}

int app_run()
{
    while (!quit_state) {
        if (current_loop_type == loop_type::blocking)
            blocking_pass();
        else
            polling_pass();
    }
    run_quit_handlers();

    // Lets pending sends, closes and deferred tasks get done.
    for (int pass = 0; pass < drain_passes; ++pass) {
        timer_check_timeout();
        poll_and_dispatch(0ms);
    }
    return quit_state & quit_code_mask;
}

int app_quit(int code)
{
    const int state = (code & quit_code_mask) | quit_requested;
    quit_state = state;
    return state;
}

int app_on_quit(callback<void()> handler)
{
    immortal<quit_handlers>().push_back(handler);
    return 0;
}

void app_exit_hook()
{
    stop_itimer(); // its callback must not meet records that are being destroyed
    run_quit_handlers();
    DLOG("exiting ...");
    flush_log_msg();
    std::fflush(nullptr); // exit would do this only after the descriptors are gone
    keep_sanitizer_output();
    for (int fd = 0; fd < descriptors_closed_at_exit; ++fd) {
        ::fsync(fd);
        ::close(fd);
    }
}

int app_poll_socks(milliseconds timeout)
{
    compact();
    return poll_and_dispatch(timeout);
}

milliseconds _app_schedule()
{
    app_poll_socks(0ms);
    return timer_check_timeout();
}

} // namespace framework
} // namespace gw
