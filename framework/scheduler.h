// Work put off to a later pass of the loop, one task in each pass: for what a callback must not do
// itself, such as releasing a record whose callbacks are still running.
#pragma once

#include "framework/timer.h"

#include <optional>
#include <vector>

namespace gw {
inline namespace framework {

using task_callback = callback<void()>;

struct scheduler_task {
    int priority; // the lowest runs first; equals run in the order of their adding
    task_callback function;
};

struct scheduler {
    std::optional<app_timer> timer;
    std::vector<scheduler_task> tasks;
};

void scheduler_init(scheduler& s);
// A task that is queued already moves to its new place.
int scheduler_add_task(scheduler& s, task_callback function, int priority);
// -1 when it was not queued.
int scheduler_delete_task(scheduler& s, task_callback function);
void scheduler_delete_all(scheduler& s, const void* owner);
int scheduler_enable(scheduler& s);
void scheduler_disable(scheduler& s);
void scheduler_release(scheduler& s);

// The program's own scheduler, and its three queue operations.
scheduler& __app_thread_scheduler();
int schedule_task(task_callback function, int priority);
int cancel_task(task_callback function);
void cancel_all_task(const void* owner);

} // namespace framework
} // namespace gw
