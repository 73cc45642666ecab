#include "sigagent/runtime/ktimer.h"

namespace gw::sigagent {
namespace {

using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A periodic timer that is later than this skips the firings it missed.
constexpr seconds most_to_catch_up = 2s;

void drop_orphans(ktimer& timers)
{
    timers.items.items.remove_if([](const auto& item) { return !item->record; });
}

} // namespace

int ktimer_item_cmp(const ktimer_item& a, const ktimer_item& b)
{
    return three_way(a.due, b.due);
}

int ktimer_item_op_cmp(const ktimer_item& item, const callback<int()>& function)
{
    // A new record may have the address of one that is gone.
    return item.record && item.function == function ? 0 : 1;
}

int ktimer_add(ktimer& timers, milliseconds delay, callback<int()> function, kobject& record)
{
    return klist_insert(timers.items, std::make_unique<ktimer_item>(ktimer_item{
                                          platform::now() + delay, delay, function, &record}));
}

std::optional<milliseconds> ktimer_get_timeout(ktimer& timers)
{
    drop_orphans(timers);
    const ktimer_item* first = klist_first(timers.items);
    if (!first)
        return std::nullopt;
    return std::max(floor<milliseconds>(first->due - platform::now()), 0ms);
}

int ktimer_run(ktimer& timers)
{
    for (;;) {
        const monotonic_time now = platform::now();
        if (timers.items.empty() || klist_first(timers.items)->due >= now)
            return 0;

        auto item = klist_pop(timers.items);
        if (!item->record || item->function() != timer_again)
            continue;
        if (floor<seconds>(now) - floor<seconds>(item->due) > most_to_catch_up)
            item->due = now;
        item->due += item->interval;
        klist_insert(timers.items, std::move(item));
    }
}

int ktimer_destroy(ktimer& timers)
{
    return klist_destroy(timers.items);
}

} // namespace gw::sigagent
