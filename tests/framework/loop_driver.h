// Driving the event loop by hand, on the manual clock.
#pragma once

#include "framework/loop.h"
#include "framework/timer.h"
#include "tests/support/manual_clock.h"

#include <algorithm>

namespace gw::test {

// Runs loop passes, without moving the clock, until no descriptor is ready and no timer or task is
// due. False when that never comes, as with a descriptor that is always ready.
inline bool settle(int max_passes = 10000)
{
    app_poll_socks(0ms);
    for (int pass = 0; pass < max_passes; ++pass) {
        timer_check_timeout();
        if (app_poll_socks(0ms) == 0 && timer_next_timeout() != 0ms)
            return true;
    }
    return false;
}

// Steps the clock from timer to timer and settles at each, until `holds` or until `limit` has
// passed. Timers that are due exactly at the limit fire.
template <typename Condition>
bool run_until(manual_clock& clock, Condition holds, std::chrono::microseconds limit)
{
    const monotonic_time end = clock.now() + limit;
    for (settle(); !holds(); settle()) {
        const std::chrono::microseconds left = end - clock.now();
        if (left <= 0us)
            return false;
        const std::chrono::milliseconds next = timer_next_timeout();
        clock.advance(next == platform::forever
                          ? left
                          : std::min<std::chrono::microseconds>(left, std::max(next, 1ms)));
    }
    return true;
}

inline void run_for(manual_clock& clock, std::chrono::microseconds duration)
{
    run_until(
        clock, [] { return false; }, duration);
}

} // namespace gw::test
