#include "framework/loop.h"

#include "framework/scheduler.h"
#include "platform/unique_fd.h"
#include "tests/framework/captured_log.h"
#include "tests/framework/loop_driver.h"

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <list>

#ifdef __SANITIZE_ADDRESS__
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace gw::test {
namespace {

using testing::HasSubstr;

// A registered socket that adds its letter to a trace, and then does what the test wants.
struct listener {
    static void on_ready(listener& l, int events, int fd)
    {
        char byte = 0;
        ::recv(fd, &byte, 1, MSG_DONTWAIT);
        l.trace += l.letter;
        l.events = events;
        if (const auto action = l.then) // a copy, because the action may destroy the listener
            action();
    }

    listener(std::string& trace, char letter) : trace{trace}, letter{letter}
    {
        int ends[2] = {-1, -1};
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        near.reset(ends[0]);
        far.reset(ends[1]);
        slots = watch(sock_readable);
    }
    ~listener() { unregister_object(this); }

    int watch(int wanted) { return register_sock(near.get(), wanted, {*this, on_ready}); }
    int unwatch() { return unregister_sock(near.get(), {*this, on_ready}); }
    void poke() const { ::send(far.get(), "x", 1, 0); }

    std::string& trace;
    char letter;
    unique_fd near;
    unique_fd far;
    int slots = 0;
    int events = 0;
    std::function<void()> then;
};

using action = std::function<void()>;

callback<void()> calling(action& function)
{
    return {function, [](action& f) { f(); }};
}

struct loop : testing::Test {
    void poke_all_and_pass()
    {
        for (const listener* l : {&a, &b, &c})
            l->poke();
        trace.clear();
        _app_schedule();
    }

    manual_clock clock;
    std::string trace;
    listener a{trace, 'a'};
    listener b{trace, 'b'};
    listener c{trace, 'c'};
};

TEST_F(loop, registering_again_replaces_the_events_and_keeps_the_slot)
{
    EXPECT_EQ(c.slots, 3);
    EXPECT_EQ(b.watch(sock_writable), 1);
    poke_all_and_pass();
    EXPECT_EQ(trace, "abc");
    EXPECT_EQ(a.events, sock_readable);
    EXPECT_EQ(b.events, sock_writable);

    EXPECT_EQ(unregister_sock(b.near.get(), {a, listener::on_ready}), -1);
    EXPECT_EQ(b.unwatch(), 0);
    EXPECT_EQ(b.unwatch(), -1);
    _app_schedule();
    EXPECT_EQ(c.watch(sock_readable), 1);
}

TEST_F(loop, hang_ups_and_closed_descriptors_are_logged_and_reported_as_errors)
{
    captured_log log;
    a.far.reset();
    b.near.reset();
    _app_schedule();
    EXPECT_EQ(a.events, sock_readable | sock_error);
    EXPECT_EQ(b.events, sock_error);
    EXPECT_THAT(log.take(), testing::ContainsRegex("Hang up: [0-9]+ callback=:.*Invalid: "));
}

TEST_F(loop, a_callback_may_unregister_itself_and_come_back_at_the_end)
{
    a.then = [&] {
        a.then = nullptr;
        a.unwatch();
        a.watch(sock_readable);
        a.poke();
    };
    poke_all_and_pass();
    EXPECT_EQ(trace, "abc");
    poke_all_and_pass();
    EXPECT_EQ(trace, "bca");
}

TEST_F(loop, a_callback_may_destroy_ready_records_and_grow_the_registry)
{
    auto killer = std::make_unique<listener>(trace, 'k');
    auto victim = std::make_unique<listener>(trace, 'v');
    const listener last{trace, 'z'};
    std::list<listener> newcomers;
    killer->then = [&] {
        victim.reset();
        killer.reset();
        // The first of them get the descriptor numbers that were just closed.
        for (int i = 0; i < 40; ++i)
            newcomers.emplace_back(trace, 'n').poke();
    };
    killer->poke();
    victim->poke();
    last.poke();

    poke_all_and_pass();
    EXPECT_EQ(trace, "abckz");
    poke_all_and_pass();
    EXPECT_EQ(trace, "abc" + std::string(40, 'n'));
}

TEST_F(loop, quitting_finishes_the_pass_runs_the_handlers_and_drains)
{
    action deferred = [&] { trace += 't'; };
    action older = [&] { trace += '1'; };
    action gone = [&] { trace += '!'; };
    action newer = [&] {
        trace += '2';
        schedule_task(calling(deferred), 0);
        c.poke();
    };
    for (action* handler : {&older, &gone, &newer})
        app_on_quit(calling(*handler));
    unregister_object(&gone);
    a.then = [] { EXPECT_EQ(app_quit(3), 0x103); };
    a.poke();
    b.poke();

    EXPECT_EQ(app_run(), 3);
    EXPECT_EQ(trace, "ab21tc");
    app_quit(256);
    EXPECT_EQ(app_run(), 0);
    unregister_object(&older);
    unregister_object(&newer);
}

TEST_F(loop, the_blocking_loop_waits_exactly_until_the_next_timer)
{
    const monotonic_time start = clock.now();
    int waits = 0;
    clock.on_wait = [&] { ++waits; };
    action quit = [] { app_quit(7); };
    app_timer timer{30s, calling(quit)};
    start_timer(timer, timer_once);

    EXPECT_EQ(app_set_loop_type(static_cast<loop_type>(2), 1ms), -1);
    EXPECT_EQ(app_run(), 7);
    EXPECT_EQ(clock.now() - start, 30s);
    EXPECT_EQ(waits, 1);
}

TEST_F(loop, the_polling_loop_serves_descriptors_first_and_sleeps_its_interval)
{
    const monotonic_time start = clock.now();
    action tick = [&] {
        trace += 't';
        if (trace.ends_with("ttt"))
            app_quit(0);
    };
    app_timer timer{0ms, calling(tick)};
    start_timer(timer, 3);
    for (int i = 0; i < 4; ++i)
        a.poke();

    app_set_loop_type(loop_type::polling, 25ms);
    app_run();
    EXPECT_EQ(trace, "aaaattt");
    EXPECT_EQ(clock.now() - start, 50ms);
}

#ifdef __SANITIZE_ADDRESS__
TEST_F(loop, steady_passes_allocate_nothing)
{
    static int allocations = 0;
    action work = [&] {
        a.unwatch();
        a.watch(sock_readable);
        a.poke();
    };
    action nothing = [] {};
    app_timer repeating{20ms, calling(work)};
    app_timer restarted{1s, calling(nothing)};
    b.then = [&] {
        start_timer(restarted, timer_once);
        schedule_task(calling(nothing), 0);
    };
    a.then = [&] { b.poke(); };
    trace.reserve(1000);
    start_timer(repeating, timer_repeat);
    run_for(clock, 20ms);

    __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { ++allocations; },
                                              [](const volatile void*) {});
    run_for(clock, 200ms);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(trace.size(), 22U);
}
#endif

} // namespace
} // namespace gw::test
