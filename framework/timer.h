// The loop's millisecond timers, on the monotonic clock. A callback may start, stop and destroy any
// timer, its own included.
#pragma once

#include "common/callback.h"
#include "platform/clock.h"

#include <memory>

namespace gw {
inline namespace framework {

using timer_callback = callback<void()>;

struct app_timer;

// A timer's place among the armed ones. It is part of the timer, so arming never allocates.
struct timer_node {
    monotonic_time expiry{};
    int remaining = 0; // firings left; until stopped when not positive
    app_timer* next = nullptr;
    bool armed = false;
};

// Destroying a timer disarms it.
struct app_timer {
    app_timer(std::chrono::milliseconds interval, timer_callback function,
              const char* name = nullptr)
        : interval{interval}, function{function}, name{name}
    {}
    app_timer(const app_timer&) = delete;
    app_timer& operator=(const app_timer&) = delete;
    ~app_timer();

    std::chrono::milliseconds interval; // read at each arming
    timer_callback function;
    const char* name;
    timer_node node;
};

using timer_ptr = std::unique_ptr<app_timer>;

// Counts for start_timer.
inline constexpr int timer_once = 1;
inline constexpr int timer_repeat = -1;

timer_ptr _create_timer(std::chrono::milliseconds interval, timer_callback function,
                        const char* name);
timer_ptr create_timer(std::chrono::milliseconds interval, timer_callback function);
void destroy_timer(timer_ptr& timer);

// Arms the timer afresh, to fire `count` times; until stopped when the count is not positive.
int start_timer(app_timer& timer, int count);
// Arms it to fire once. The date is turned into a delay now, so a later clock step changes nothing.
int set_timeout(app_timer& timer, wall_time when);
// -1 when it was not armed.
int stop_timer(app_timer& timer);
void set_timer_interval(app_timer& timer, std::chrono::milliseconds interval);

// Runs the due timers. Returns the time to the next one, or platform::forever.
std::chrono::milliseconds timer_check_timeout();

// The same answer, with nothing run.
std::chrono::milliseconds timer_next_timeout();

// The one interval timer of the process. Its callback runs in the SIGALRM handler.
int register_itimer(timer_callback function);
int start_itimer(std::chrono::milliseconds first, std::chrono::milliseconds period);
int stop_itimer();

} // namespace framework
} // namespace gw
