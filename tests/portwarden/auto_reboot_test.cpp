#include "portwarden/auto_reboot.h"

#include "tests/support/fake_board.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scratch_root.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace std::chrono;

constexpr sys_days a_day = January / 1 / 2025;
constexpr seconds never{-1};

TEST(auto_reboot, the_board_is_asked_once_at_the_set_time)
{
    const struct {
        const char* store;
        wall_time start;
        seconds reboot_after;
    } cases[] = {
        {"REBOOT_TIME=90", a_day, never},
        {"AUTO_REBOOT=0", a_day, never},
        {"AUTO_REBOOT=1\nREBOOT_TIME=30", a_day, 60min},
        {"AUTO_REBOOT=\nREBOOT_TIME=90", a_day, 90min},
        // Local time is two hours ahead. The checks come after 70 s, and then every 25 s.
        {"AUTO_REBOOT=1", a_day + 1h + 58min, 120s},
        {"AUTO_REBOOT=1\nREBOOT_TIME=25:70", a_day + 1h + 58min, 120s},
        {"AUTO_REBOOT=1\nREBOOT_TIME=23:59", a_day + 21h + 58min, 70s},
        {"AUTO_REBOOT=1", a_day + 2h, 24h + 20s}, // just rebooted
        {"AUTO_REBOOT=1", sys_days{}, never},     // the clock is not set
    };
    ::setenv("TZ", "EET-2", 1);
    ::tzset();

    for (const auto& c : cases) {
        manual_clock clock;
        fake_board board;
        clock.set_wall(c.start);
        write_file("/etc/syscfg", c.store);
        portwarden::auto_reboot schedule;
        portwarden_auto_reboot_init(schedule);

        const monotonic_time start = clock.now();
        milliseconds wait = timer_check_timeout();
        for (; wait >= 0ms && clock.now() - start < 48h; wait = timer_check_timeout())
            clock.advance(wait);

        const seconds waited = duration_cast<seconds>(clock.now() - start);
        EXPECT_EQ(board.reboots, c.reboot_after == never ? 0 : 1) << c.store;
        EXPECT_EQ((board.reboots ? waited : never).count(), c.reboot_after.count()) << c.store;
    }
}

} // namespace
} // namespace gw::test
