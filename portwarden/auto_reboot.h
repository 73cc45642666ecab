// The scheduled reboot: daily at a set time, or after a period.
#pragma once

#include "framework/timer.h"

namespace gw::portwarden {

enum class reboot_mode { daily, period };

struct auto_reboot {
    reboot_mode mode = reboot_mode::daily;
    int hour = 4;
    int minute = 0;
    std::chrono::seconds clock_offset{0};
    timer_ptr timer; // none when no reboot is scheduled
};

void portwarden_auto_reboot_init(auto_reboot& schedule);

} // namespace gw::portwarden
