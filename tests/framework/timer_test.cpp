#include "framework/timer.h"

#include "framework/scheduler.h"
#include "tests/framework/loop_driver.h"
#include "tests/support/wait.h"

#include <gmock/gmock.h>
#include <sys/time.h>

#include <atomic>

namespace gw::test {
namespace {

using testing::ElementsAre;

// A timer or a task that adds its letter to a trace, and then does what the test wants.
struct actor {
    static void act(actor& a)
    {
        a.trace += a.letter;
        if (const auto action = a.then) // a copy, because the action may destroy the actor
            action();
    }

    actor(std::string& trace, char letter, std::chrono::milliseconds interval = 10ms)
        : trace{trace}, letter{letter}, timer{interval, {*this, act}}
    {}

    task_callback task() { return {*this, act}; }

    std::string& trace;
    char letter;
    app_timer timer;
    std::function<void()> then;
};

struct timers : testing::Test {
    manual_clock clock;
    std::string trace;
    actor a{trace, 'a'};
    actor b{trace, 'b'};
    actor c{trace, 'c'};
};

TEST_F(timers, fire_as_often_as_asked_each_an_interval_after_the_last_firing)
{
    std::vector<int64_t> times;
    const monotonic_time start = clock.now();
    a.then = [&] { times.push_back((clock.now() - start) / 1ms); };
    start_timer(a.timer, 3);
    clock.advance(14ms);
    run_for(clock, 1s);
    EXPECT_THAT(times, ElementsAre(14, 24, 34));
    EXPECT_EQ(stop_timer(a.timer), -1);

    for (const int until_stopped : {0, -1}) {
        times.clear();
        start_timer(a.timer, until_stopped);
        run_for(clock, 1s);
        EXPECT_EQ(stop_timer(a.timer), 0);
        run_for(clock, 1s);
        EXPECT_EQ(times.size(), 100U);
    }
}

TEST_F(timers, fire_in_order_of_expiry_then_of_arming_and_a_restart_replaces_the_expiry)
{
    start_timer(a.timer, timer_once);
    start_timer(c.timer, timer_once);
    start_timer(b.timer, timer_once);
    set_timer_interval(a.timer, 11ms);
    start_timer(a.timer, timer_once);
    clock.advance(1s);
    EXPECT_EQ(timer_check_timeout(), platform::forever);
    EXPECT_EQ(trace, "cba");
}

TEST_F(timers, time_outs_are_rounded_down_and_yet_the_period_holds)
{
    start_timer(a.timer, timer_repeat);
    clock.advance(8500us);
    EXPECT_EQ(timer_check_timeout(), 1ms);

    // As in the real loop: the callback takes a moment, and so does waking up.
    a.then = [&] { clock.advance(50us); };
    const monotonic_time end = clock.now() + 10s;
    while (clock.now() < end)
        clock.advance(timer_check_timeout() + 100us);
    EXPECT_NEAR(static_cast<double>(trace.size()), 1000, 10);
}

TEST_F(timers, a_step_of_the_wall_clock_changes_nothing)
{
    set_timer_interval(a.timer, 30s);
    start_timer(a.timer, timer_once);
    set_timeout(b.timer, clock.wall_now() + 20s);
    set_timeout(c.timer, clock.wall_now() - 1h);
    clock.set_wall(clock.wall_now() - 24h);

    run_for(clock, 19999ms);
    EXPECT_EQ(trace, "c");
    run_for(clock, 1ms);
    EXPECT_EQ(trace, "cb");
    clock.set_wall(clock.wall_now() + 48h);
    run_for(clock, 9999ms);
    EXPECT_EQ(trace, "cb");
    run_for(clock, 1ms);
    EXPECT_EQ(trace, "cba");
}

TEST_F(timers, one_armed_by_a_callback_waits_for_the_next_pass)
{
    set_timer_interval(a.timer, 0ms);
    set_timer_interval(b.timer, 0ms);
    a.then = [&] { start_timer(b.timer, timer_once); };
    b.then = [&] { start_timer(b.timer, timer_once); };
    start_timer(a.timer, timer_once);

    for (const char* expected : {"a", "ab", "abb"}) {
        EXPECT_EQ(timer_check_timeout(), 0ms);
        EXPECT_EQ(trace, expected);
    }
}

TEST_F(timers, a_callback_may_stop_or_restart_its_own_repeating_timer)
{
    a.then = [&] { EXPECT_EQ(stop_timer(a.timer), 0); };
    b.then = [&] {
        b.then = [&] { EXPECT_EQ(stop_timer(b.timer), -1); };
        set_timer_interval(b.timer, 500ms);
        start_timer(b.timer, timer_once);
    };
    start_timer(a.timer, timer_repeat);
    start_timer(b.timer, timer_repeat);
    run_for(clock, 509ms);
    EXPECT_EQ(trace, "ab");
    run_for(clock, 10s);
    EXPECT_EQ(trace, "abb");
}

TEST_F(timers, a_callback_may_destroy_itself_and_timers_that_are_due_or_rearmed)
{
    auto rearmed = std::make_unique<actor>(trace, 'r');
    auto killer = std::make_unique<actor>(trace, 'k');
    timer_ptr due = create_timer(10ms, b.task());
    killer->then = [&] {
        rearmed.reset();
        destroy_timer(due);
        killer.reset();
    };
    for (app_timer* timer : {&rearmed->timer, &killer->timer, due.get(), &a.timer})
        start_timer(*timer, 2);
    run_for(clock, 1s);
    EXPECT_EQ(trace, "rkaa");
    EXPECT_EQ(timer_next_timeout(), platform::forever);
}

using tasks = timers;

TEST_F(tasks, run_one_in_each_pass_by_priority_and_then_in_order)
{
    schedule_task(c.task(), 1);
    schedule_task(a.task(), 16);
    schedule_task(b.task(), 16);
    schedule_task(c.task(), 256);

    EXPECT_EQ(_app_schedule(), 0ms);
    EXPECT_EQ(trace, "a");
    EXPECT_EQ(_app_schedule(), 0ms);
    EXPECT_EQ(_app_schedule(), platform::forever);
    EXPECT_EQ(trace, "abc");
}

TEST_F(tasks, a_task_may_queue_itself_again_or_destroy_its_scheduler)
{
    auto own = std::make_unique<scheduler>();
    a.then = [&] {
        if (trace.size() < 3)
            scheduler_add_task(*own, a.task(), 0);
        else
            own.reset();
    };
    scheduler_add_task(*own, a.task(), 0);
    for (const char* expected : {"a", "aa", "aaa", "aaa"}) {
        _app_schedule();
        EXPECT_EQ(trace, expected);
    }
}

TEST_F(tasks, cancelled_ones_never_run_and_the_loop_goes_idle)
{
    schedule_task(a.task(), 0);
    schedule_task(b.task(), 0);
    schedule_task({a, [](actor& self) { self.trace += '!'; }}, 0);
    schedule_task(c.task(), 0);
    cancel_all_task(&a);
    EXPECT_EQ(cancel_task(a.task()), -1);
    settle();

    schedule_task(a.task(), 0);
    schedule_task(b.task(), 0);
    EXPECT_EQ(cancel_task(a.task()), 0);
    unregister_object(&b);
    EXPECT_EQ(_app_schedule(), platform::forever);

    schedule_task(a.task(), 0);
    scheduler_release(__app_thread_scheduler());
    EXPECT_EQ(timer_next_timeout(), platform::forever);
    EXPECT_EQ(trace, "bc");
}

TEST(itimer, calls_the_latest_callback_until_stopped)
{
    std::atomic<int> old_ticks = 0;
    std::atomic<int> ticks = 0;
    const auto tick = [](std::atomic<int>& count) { ++count; };
    register_itimer({old_ticks, tick});
    register_itimer({ticks, tick});

    itimerval state{};
    start_itimer(1h, 1500ms);
    ::getitimer(ITIMER_REAL, &state);
    EXPECT_EQ(state.it_interval.tv_sec, 1);
    EXPECT_EQ(state.it_interval.tv_usec, 500000);

    start_itimer(1ms, 2ms);
    EXPECT_TRUE(eventually([&] { return ticks >= 3; }));
    stop_itimer();
    ::getitimer(ITIMER_REAL, &state);
    EXPECT_FALSE(timerisset(&state.it_value));
    EXPECT_EQ(old_ticks, 0);
    register_itimer({});
}

} // namespace
} // namespace gw::test
