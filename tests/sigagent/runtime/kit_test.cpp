/*
 * Tests lists, named objects with owners, timers, state tables and address parsing, one piece at a
 * time. The timer tests move a manual clock themselves, so due times are exact. Timers call back
 * into a record derived from kobject, and the last timer test destroys that record to show that
 * its timer goes with it. The state test sends events through static tables and reads both the
 * results and what the callback recorded.
 */
#include "sigagent/runtime/address.h"
#include "sigagent/runtime/ktimer.h"
#include "sigagent/runtime/state.h"
#include "tests/support/manual_clock.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace sigagent;
using testing::ElementsAre;

// Only the first character counts, so "b1" and "b2" tie although they differ.
int by_initial(const std::string& a, const std::string& b)
{
    return three_way(a[0], b[0]);
}

std::string joined(const klist<std::string>& list)
{
    std::string all;
    for (const std::string& element : list)
        all += element + ' ';
    return all;
}

TEST(klist, sorted_lists_keep_equal_elements_in_order_of_arrival)
{
    klist<std::string> up{by_initial, klist_mode::ascending};
    klist<std::string> down{by_initial, klist_mode::descending};
    // The three b elements tie, so both lists must hold them as b1 b2 b3; a descending list that
    // was merely the ascending one reversed would give b3 b2 b1.
    for (const char* text : {"b1", "c", "b2", "a", "b3"}) {
        klist_insert(up, std::make_unique<std::string>(text));
        klist_insert(down, std::make_unique<std::string>(text));
    }
    EXPECT_EQ(joined(up), "a b1 b2 b3 c ");
    EXPECT_EQ(joined(down), "c b1 b2 b3 a ");

    // Deletion goes by the comparison, not the whole text: "b" removes b1, the first of the ties,
    // and leaves a b2 b3 c.
    EXPECT_EQ(klist_delete(up, "b"), 0);
    EXPECT_EQ(klist_delete(up, "z"), -1);
    EXPECT_EQ(*klist_next(up, *klist_first(up)), "b2");
    EXPECT_EQ(klist_next(up, *klist_last(up)), nullptr);
    EXPECT_EQ(*klist_pop_back(up), "c");
}

TEST(klist, a_refused_element_stays_with_the_caller)
{
    klist<std::string> sorted{by_initial, klist_mode::ascending};
    klist<std::string> unsorted;
    auto element = std::make_unique<std::string>("a");
    // A refusal must leave the pointer untouched despite std::move, or the next call would get
    // null.
    EXPECT_EQ(klist_push(sorted, std::move(element)), -1);
    EXPECT_EQ(klist_insert(unsorted, std::move(element)), -1);
    EXPECT_TRUE(element);
}

struct ticker : kobject {
    explicit ticker(kobject* owner = nullptr) : kobject{"ticker", owner} {}
    int ticks = 0;
};

int tick(ticker& t)
{
    ++t.ticks;
    return timer_again;
}

TEST(kobject, owners_are_found_by_name_and_references_notice_the_end)
{
    ktimer root;
    auto record = std::make_unique<ticker>(&root);
    EXPECT_EQ(obj_find_parent(*record, "KTIMER"), &root);
    EXPECT_EQ(obj_find_parent(*record, "ticker"), record.get());
    EXPECT_EQ(obj_find_parent(*record, "app"), nullptr);

    const kref<ticker> reference{record.get()};
    EXPECT_TRUE(reference);
    record.reset();
    EXPECT_FALSE(reference);
}

TEST(ktimer, a_late_timer_catches_up_unless_it_is_three_seconds_late)
{
    // Counted from the start of the clock, the timer is due at 1000ms, where the first run does
    // not fire it yet. At 2200ms the times 1000, 1500 and 2000 have passed, so it ticks three
    // times and is next due at 2500, in 300ms. At 4000ms it ticks once and counts a fresh 500ms.
    for (const auto& [late, ticks, next] : {std::tuple{1200ms, 3, 300ms}, {3000ms, 1, 500ms}}) {
        manual_clock clock;
        ktimer timers;
        ticker t;
        clock.advance(500ms);
        ktimer_set(timers, 500ms, tick, t);
        clock.set_wall({}); // a clock step changes nothing
        clock.advance(500ms);
        ktimer_run(timers);
        EXPECT_EQ(t.ticks, 0);
        clock.advance(late);
        ktimer_run(timers);
        EXPECT_EQ(t.ticks, ticks);
        EXPECT_EQ(ktimer_get_timeout(timers), next);
    }
}

TEST(ktimer, reset_takes_the_earliest_twin_and_a_timer_ends_with_its_record)
{
    manual_clock clock;
    ktimer timers;
    auto t = std::make_unique<ticker>();
    ktimer_set(timers, 20ms, tick, *t);
    ktimer_set(timers, 10ms, tick, *t);
    // Removes the 10ms timer, though it was set last, and leaves the 20ms one.
    ktimer_reset(timers, tick, *t);
    EXPECT_EQ(ktimer_get_timeout(timers), 20ms);

    t.reset();
    clock.advance(1s);
    // The remaining timer is long overdue, but its record is gone, so it is dropped instead of
    // fired.
    ktimer_run(timers);
    EXPECT_FALSE(ktimer_get_timeout(timers));
}

struct machine {
    using state_type = int;
    using event_type = char;
    std::vector<int> reported;
    int state = 0;
};

TEST(state, the_first_row_decides_and_a_refusal_changes_nothing)
{
    constexpr auto accept = [](machine&) { return 0; };
    // 'r' meets the refusing row first and yields -1, though the second table would accept it. '?'
    // has no row. 's' and 'n' report 0 and 1, so the callback sees the new state. The last 'n'
    // finds no row for state 1.
    static constexpr state_op<machine> first[] = {{'r', [](machine&) { return 1; }, 9},
                                                  {'s', accept, 0}};
    static constexpr state_op<machine> second[] = {{'r', accept, 9}, {'n', accept, 1}};
    static constexpr state_entry<machine> entries[] = {{0, first}, {0, second}};
    const state_handle<machine> handle{entries, [](machine& m) {
                                           m.reported.push_back(m.state);
                                           return 0;
                                       }};
    machine m;
    std::vector<int> results;
    for (const char event : {'r', '?', 's', 'n', 'n'})
        results.push_back(state_proc_event(handle, event, m.state, m));
    EXPECT_THAT(results, ElementsAre(-1, -1, 0, 0, -1));
    EXPECT_THAT(m.reported, ElementsAre(0, 1));
}

TEST(address, only_dotted_hosts_parse)
{
    EXPECT_EQ(endpoint_text(parse_sockaddr_in("10.0.0.1").value()), "10.0.0.1:5060");
    EXPECT_EQ(endpoint_text(parse_sockaddr_in("10.0.0.1:5070").value()), "10.0.0.1:5070");
    EXPECT_FALSE(parse_sockaddr_in("example.org:5060"));
}

} // namespace
} // namespace gw::test
