// The agent's timer list, on the monotonic clock. A timer is a function and the record it works on,
// and ends with that record.
#pragma once

#include "common/callback.h"
#include "platform/clock.h"
#include "sigagent/runtime/klist.h"
#include "sigagent/runtime/kobject.h"

#include <optional>

namespace gw::sigagent {

// What a timer function returns. Anything but timer_again ends the timer.
inline constexpr int timer_done = 0;
inline constexpr int timer_again = 1;

struct ktimer_item {
    monotonic_time due;
    std::chrono::milliseconds interval;
    callback<int()> function;
    kref<kobject> record;
};

int ktimer_item_cmp(const ktimer_item& a, const ktimer_item& b);
int ktimer_item_op_cmp(const ktimer_item& item, const callback<int()>& function);

struct ktimer : kobject {
    static constexpr char type[] = "ktimer";
    explicit ktimer(kobject* owner = nullptr) : kobject{type, owner} {}

    klist<ktimer_item> items{ktimer_item_cmp, klist_mode::ascending};
};

int ktimer_add(ktimer& timers, std::chrono::milliseconds delay, callback<int()> function,
               kobject& record);

// Does not look for a timer of the same function and record: see ktimer_restart.
template <typename T>
int ktimer_set(ktimer& timers, std::chrono::milliseconds delay, int (*function)(T&), T& record)
{
    return ktimer_add(timers, delay, {record, function}, record);
}

// Cancels the earliest timer of this function and record, if there is one.
template <typename T>
int ktimer_reset(ktimer& timers, int (*function)(T&), T& record)
{
    klist_delete_ex(timers.items, callback<int()>{record, function}, ktimer_item_op_cmp);
    return 0;
}

// When the earliest timer of this function and record is due; none when it has none.
template <typename T>
std::optional<monotonic_time> ktimer_due(const ktimer& timers, int (*function)(T&), T& record)
{
    const ktimer_item* item =
        klist_search_ex(timers.items, callback<int()>{record, function}, ktimer_item_op_cmp);
    return item ? std::optional{item->due} : std::nullopt;
}

// Cancels, then arms.
template <typename T>
int ktimer_restart(ktimer& timers, std::chrono::milliseconds delay, int (*function)(T&), T& record)
{
    ktimer_reset(timers, function, record);
    return ktimer_set(timers, delay, function, record);
}

// The whole milliseconds to the first timer; none when there is no timer.
std::optional<std::chrono::milliseconds> ktimer_get_timeout(ktimer& timers);

// Fires the timers whose time has passed. One that is due this very microsecond has not.
int ktimer_run(ktimer& timers);

// Cancels every timer.
int ktimer_destroy(ktimer& timers);

} // namespace gw::sigagent
