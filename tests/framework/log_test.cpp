#include "framework/log.h"

#include "common/text.h"
#include "tests/framework/captured_log.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

TEST(log, each_entry_point_has_its_line_and_leaves_errno_alone)
{
    captured_log log;
    EXPECT_EQ(set_log_file("/no/such/folder/log"), -1);
    errno = EPIPE;
    dlog(0, "f", "a.cpp", 1, "%d %m", 7);
    __debug_log(4, "f", "a.cpp", 2, "trace");
    logsyserr(0, "f", "a.cpp", 3);
    logfail(0, "f", "a.cpp", 4);
    checkpoint(0, "f", "a.cpp", 5);
    dprint(0, "bare %s", "text");
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(log.take(), "  f(): a.cpp: 1: 7 Broken pipe\n"
                          "  f(): a.cpp: 2: trace\n"
                          "  SYSERROR: f(): a.cpp: 3: Broken pipe\n"
                          "  FAILED: f(): a.cpp: 4\n"
                          "  CHECKPOINT: f(): a.cpp: 5\n"
                          "bare text");
}

TEST(log, long_texts_are_cut)
{
    captured_log log;
    const std::string text(300, 'x');
    dlog(0, "f", "a.cpp", 1, "%s", text.c_str());
    EXPECT_EQ(log.take(), "  f(): a.cpp: 1: " + text.substr(0, 254) + "\n");
    dlog(0, text.c_str(), "a.cpp", 1, "lost");
    EXPECT_EQ(log.take(), "  " + text.substr(0, 296));
    dprint(0, "%s", text.c_str());
    EXPECT_EQ(log.take(), text.substr(0, 254));
}

TEST(log, lines_below_the_debug_level_are_dropped)
{
    captured_log log;
    dprint(-1, "no");
    EXPECT_EQ(set_debug_level(2), 2);
    EXPECT_EQ(set_debug_level(0), 2);
    DLOG("no");
    __debug_log(1, LOG_HERE, "no");
    LOGSYSERR();
    dprint(2, "yes");
    EXPECT_EQ(log.take(), "yes");
}

TEST(log, the_call_stack_is_bounded_and_dumps_from_the_top)
{
    const char code[300] = {};
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(log_function_enter(code + i), std::min(i + 1, 256));
    log_function_exit(code);
    for (int i = 299; i >= 2; --i)
        log_function_exit(code + i);

    testing::internal::CaptureStderr();
    __debug_dump_logged_call_stack();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              format("Logged Call Stack\n\t0: ???[%p]\n\t1: ???[%p]\n", code + 1, code));
    EXPECT_EQ(log_function_enter(code), 1);
}

} // namespace
} // namespace gw::test
