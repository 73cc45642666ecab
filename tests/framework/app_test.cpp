#include "framework/app.h"

#include "framework/btrace.h"
#include "framework/loop.h"
#include "framework/scheduler.h"
#include "framework/signals.h"
#include "tests/support/network.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>

namespace gw::test {
namespace {

using testing::ExitedWithCode;
using testing::KilledBySignal;

void start(std::vector<const char*> words = {"demo"})
{
    static constexpr app_option table[] = {{"number", 'n', nullptr, option_type::integer}};
    app_init(static_cast<int>(words.size()), words.data(), table, "demo");
}

// Built before the framework's own state, and so destroyed after it and after the exit hook.
struct static_record {
    static void nothing(static_record&) {}
    ~static_record() { unregister_object(this); }

    app_timer timer{1h, {*this, nothing}};
} record;

[[noreturn]] void run_until_sigquit()
{
    std::signal(SIGPIPE, SIG_DFL);
    start();
    int ends[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    ::close(ends[1]);
    if (::write(ends[0], "x", 1) != -1 || errno != EPIPE)
        std::_Exit(1);

    ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    register_sock(ends[0], sock_readable, {record, [](static_record&, int, int) {}});
    start_timer(record.timer, timer_repeat);
    app_on_quit(callback<void()>{[] { std::fputs("<quit>", stderr); }});

    // Again and again, so that one of them finds the loop waiting.
    register_itimer(timer_callback{[] { std::raise(SIGQUIT); }});
    start_itimer(20ms, 20ms);
    const int code = app_run();
    schedule_task({record, static_record::nothing}, 0);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    std::fputs("<buffered>", stdout);
    std::exit(code);
}

TEST(app, sigquit_ends_the_program_in_good_order)
{
    EXPECT_EXIT(run_until_sigquit(), ExitedWithCode(0),
                "<quit>.*<quit>.*exiting \\.\\.\\.\n.*<buffered>");
}

TEST(app, a_bad_command_line_ends_the_process)
{
    EXPECT_EXIT(start({"demo", "-n"}), ExitedWithCode(255), "require an argument");
}

#ifdef __SANITIZE_ADDRESS__
TEST(app, a_leak_is_still_reported_after_the_descriptors_are_closed)
{
    const auto leak = [] {
        start();
        for (int i = 0; i < 100; ++i)
            std::ignore = create_timer(1s, {}).release();
        std::exit(0);
    };
    EXPECT_DEATH(leak(), "exiting.*LeakSanitizer");
}
#endif

TEST(app, debug_messages_go_to_the_debug_server)
{
    udp_peer server;
    const auto send = [&] {
        ::setenv("DEBUG_SERVER", endpoint_text(server.address()).c_str(), 1);
        start();
        send_debug_message(bytes_of("hello"));
        std::_Exit(0);
    };
    EXPECT_EXIT(send(), ExitedWithCode(0), "demo: sending info to debug server");
    EXPECT_EQ(server.receive(patience), "hello");
}

[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void fault_at_depth(int depth)
{
    static int* volatile nowhere = nullptr;
    if (depth > 0)
        fault_at_depth(depth - 1);
    *nowhere = depth;
}

void install_crash_handler()
{
    const rlimit no_core{};
    ::setrlimit(RLIMIT_CORE, &no_core);
    signal_handler_init();
}

TEST(crash_report, lists_twenty_whole_addresses_and_ends_by_the_signal)
{
    std::string report = "^sighandler: Sigment fault\n";
    for (int i = 0; i < 20; ++i)
        report +=
            "#" + std::to_string(i) + ": 0x[0-9a-f]{" + std::to_string(2 * sizeof(void*)) + "}\n";
    report += "([^#]|$)";
    EXPECT_EXIT((install_crash_handler(), fault_at_depth(30)), KilledBySignal(SIGSEGV), report);
}

TEST(crash_report, names_the_other_fatal_signals)
{
    for (const auto& [number, name] : std::initializer_list<std::pair<int, std::string>>{
             {SIGILL, "Illegal instruction"}, {SIGABRT, "Aborted"}, {SIGBUS, "Bus error"}}) {
#ifdef __arm__
        // qemu-user may hand a SIGILL from kill to a thread of its own, which then crashes.
        if (number == SIGILL)
            continue;
#endif
        EXPECT_EXIT((install_crash_handler(), std::raise(number)), KilledBySignal(number),
                    "^sighandler: " + name + "\n#0: 0x");
    }
}

[[gnu::noinline]] void expect_trace_to_begin_in_the_caller()
{
    uintptr_t first[1] = {};
    EXPECT_EQ(btrace(first), 1U);
    EXPECT_EQ(first[0], reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

TEST(btrace, follows_real_frames)
{
    expect_trace_to_begin_in_the_caller();
}

TEST(btrace, stops_at_a_damaged_link)
{
    frame_record chain[3] = {};
    const auto frame = [&](int i) {
        return reinterpret_cast<uintptr_t>(&chain[i]) + frame_record_offset;
    };
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(chain);
    uintptr_t out[8] = {};
    chain[0] = {.caller_frame = frame(1), .return_address = 0xa};
    chain[1] = {.caller_frame = frame(2), .return_address = 0xb};
    chain[2] = {.caller_frame = 0, .return_address = 0xc};
    ASSERT_EQ(btrace_from(frame(0), lowest, out), 3U);
    EXPECT_THAT(std::vector(out, out + 3), testing::ElementsAre(0xa, 0xb, 0xc));

    // Backwards, to itself, misaligned, past the end of the stack, too far.
    for (const uintptr_t link :
         {frame(0), frame(1), frame(2) + 1, frame(1) + 0xf0000, frame(1) + 0x200000}) {
        chain[1].caller_frame = link;
        EXPECT_EQ(btrace_from(frame(0), lowest, out), 2U) << link - frame(0);
    }
    for (const uintptr_t wild : {uintptr_t{0}, frame(0) - 64, UINTPTR_MAX - 15})
        EXPECT_EQ(btrace_from(wild, lowest, out), 0U);
}

} // namespace
} // namespace gw::test
