#include "portwarden/auto_reboot.h"

#include "common/text.h"
#include "platform/board.h"
#include "portwarden/config.h"
#include "portwarden/log.h"

#include <ctime>

namespace gw::portwarden {
namespace {

// Over a minute, so that a board that comes up quickly does not find it time to reboot again.
constexpr auto first_check_delay = 70s;
constexpr auto check_interval = 25s;
constexpr std::chrono::minutes shortest_period = 1h;
constexpr int unset_clock_year = 70; // as struct tm counts

void portwarden_reboot()
{
    LOG_TRACE("It is time to reboot!");
    if (platform::reboot() < 0)
        LOG_SYS_ERROR();
}

bool is_reboot_minute(const auto_reboot& schedule)
{
    const time_t now =
        std::chrono::system_clock::to_time_t(platform::wall_now() + schedule.clock_offset);
    tm local{};
    return ::localtime_r(&now, &local) && local.tm_year > unset_clock_year &&
           local.tm_hour == schedule.hour && local.tm_min == schedule.minute;
}

void portwarden_rebooting(auto_reboot& schedule)
{
    if (schedule.mode == reboot_mode::period || is_reboot_minute(schedule))
        return portwarden_reboot();
    set_timer_interval(*schedule.timer, check_interval);
    start_timer(*schedule.timer, timer_once);
}

// A field that is out of range keeps its default.
void read_time_field(int& field, std::string_view text, int highest)
{
    const int value = leading_int(text);
    if (value >= 0 && value <= highest)
        field = value;
}

} // namespace

void portwarden_auto_reboot_init(auto_reboot& schedule)
{
    if (getsyscfg("AUTO_REBOOT").value_or("0") == "0")
        return;

    std::chrono::milliseconds delay = first_check_delay;
    const std::string setting = getsyscfg("REBOOT_TIME").value_or("");
    if (const size_t colon = setting.find(':'); colon != std::string::npos) {
        read_time_field(schedule.hour, setting.substr(0, colon), 23);
        read_time_field(schedule.minute, setting.substr(colon + 1), 59);
    } else if (!setting.empty()) {
        schedule.mode = reboot_mode::period;
        delay = std::max(std::chrono::minutes{leading_int(setting)}, shortest_period);
    }
    schedule.timer = create_timer(delay, {schedule, portwarden_rebooting});
    start_timer(*schedule.timer, timer_once);
}

} // namespace gw::portwarden
