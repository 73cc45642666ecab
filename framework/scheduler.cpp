#include "framework/scheduler.h"

#include "framework/immortal.h"
#include "framework/log.h"

#include <algorithm>

namespace gw {
inline namespace framework {
namespace {

// The task runs last of all, so it may queue itself again or destroy the scheduler.
void scheduler_callback(scheduler& s)
{
    if (s.tasks.size() <= 1)
        scheduler_disable(s);
    if (s.tasks.empty())
        return;
    const task_callback function = s.tasks.front().function;
    s.tasks.erase(s.tasks.begin());
    call_logged(function);
}

} // namespace

void scheduler_init(scheduler& s)
{
    s.timer.reset();
    s.tasks.clear();
}

int scheduler_add_task(scheduler& s, task_callback function, int priority)
{
    CHECKPOINT();
    scheduler_delete_task(s, function);
    const auto later = std::find_if(s.tasks.begin(), s.tasks.end(),
                                    [&](const auto& task) { return task.priority > priority; });
    s.tasks.insert(later, {priority, function});
    return s.tasks.size() == 1 ? scheduler_enable(s) : 0;
}

int scheduler_delete_task(scheduler& s, task_callback function)
{
    const auto is_it = [&](const scheduler_task& task) { return task.function == function; };
    return std::erase_if(s.tasks, is_it) > 0 ? 0 : -1;
}

void scheduler_delete_all(scheduler& s, const void* owner)
{
    std::erase_if(s.tasks, [&](const auto& task) { return task.function.owner() == owner; });
}

int scheduler_enable(scheduler& s)
{
    // A timer armed during a pass waits for the next one, so interval 0 means once in each pass.
    if (!s.timer)
        s.timer.emplace(0ms, timer_callback{s, scheduler_callback}, "scheduler_callback");
    return start_timer(*s.timer, timer_repeat);
}

void scheduler_disable(scheduler& s)
{
    if (s.timer)
        stop_timer(*s.timer);
}

void scheduler_release(scheduler& s)
{
    scheduler_disable(s);
    s.tasks.clear();
}

scheduler& __app_thread_scheduler()
{
    return immortal<scheduler>();
}

int schedule_task(task_callback function, int priority)
{
    return scheduler_add_task(__app_thread_scheduler(), function, priority);
}

int cancel_task(task_callback function)
{
    return scheduler_delete_task(__app_thread_scheduler(), function);
}

void cancel_all_task(const void* owner)
{
    scheduler_delete_all(__app_thread_scheduler(), owner);
}

} // namespace framework
} // namespace gw
