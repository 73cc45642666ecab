#include "framework/timer.h"

#include "framework/log.h"

#include <algorithm>
#include <utility>

namespace gw {
inline namespace framework {
namespace {

using std::chrono::milliseconds;

// Plain pointers with no destructor, so a static timer may disarm itself at any stage of the exit.
app_timer* active = nullptr;  // in expiry order
app_timer* pending = nullptr; // armed while due timers run, latest first
bool firing = false;

// Times are compared in whole milliseconds, the unit of poll. A time-out that was rounded down
// therefore ends with its timer due, and the loop does not spin through the remainder.
milliseconds time_from(monotonic_time from, monotonic_time to)
{
    return std::chrono::duration_cast<milliseconds>(to - from);
}

void insert_active(app_timer& timer)
{
    app_timer** link = &active;
    while (*link && time_from(timer.node.expiry, (*link)->node.expiry) <= 0ms)
        link = &(*link)->node.next;
    timer.node.next = std::exchange(*link, &timer);
}

bool unlink_from(app_timer*& list, app_timer& timer)
{
    for (app_timer** link = &list; *link; link = &(*link)->node.next) {
        if (*link == &timer) {
            *link = timer.node.next;
            return true;
        }
    }
    return false;
}

void arm(app_timer& timer, monotonic_time expiry, int count)
{
    stop_timer(timer);
    timer.node = {.expiry = expiry, .remaining = count, .armed = true};
    if (firing)
        timer.node.next = std::exchange(pending, &timer);
    else
        insert_active(timer);
}

// The timer is in its next state before the callback runs, and is not touched afterwards.
void fire(app_timer& timer, monotonic_time now)
{
    const int count = timer.node.remaining;
    if (count == timer_once) {
        stop_timer(timer);
    } else {
        // A firing may be most of a millisecond early; counting from it would shorten every period.
        const monotonic_time from = std::max(now, timer.node.expiry);
        arm(timer, from + timer.interval, count > 0 ? count - 1 : count);
    }
    call_logged(timer.function);
}

} // namespace

app_timer::~app_timer()
{
    stop_timer(*this);
}

timer_ptr _create_timer(milliseconds interval, timer_callback function, const char* name)
{
    return std::make_unique<app_timer>(interval, function, name);
}

timer_ptr create_timer(milliseconds interval, timer_callback function)
{
    return _create_timer(interval, function, nullptr);
}

void destroy_timer(timer_ptr& timer)
{
    timer.reset();
}

int start_timer(app_timer& timer, int count)
{
    arm(timer, platform::now() + timer.interval, count);
    return 0;
}

int set_timeout(app_timer& timer, wall_time when)
{
    arm(timer, platform::now() + (when - platform::wall_now()), timer_once);
    return 0;
}

int stop_timer(app_timer& timer)
{
    if (!timer.node.armed)
        return -1;
    if (!unlink_from(active, timer))
        unlink_from(pending, timer);
    timer.node = {};
    return 0;
}

void set_timer_interval(app_timer& timer, milliseconds interval)
{
    timer.interval = interval;
}

milliseconds timer_check_timeout()
{
    const monotonic_time now = platform::now();
    const bool nested = std::exchange(firing, true);
    while (active && time_from(now, active->node.expiry) <= 0ms)
        fire(*active, now);
    firing = nested;

    while (pending && !nested)
        insert_active(*std::exchange(pending, pending->node.next));
    return timer_next_timeout();
}

milliseconds timer_next_timeout()
{
    if (!active)
        return platform::forever;
    return std::max(time_from(platform::now(), active->node.expiry), 0ms);
}

} // namespace framework
} // namespace gw
