// Time and waiting: monotonic time for timers, wall time for dates, both replaceable by a test.
#pragma once

#include <poll.h>

#include <chrono>
#include <span>

namespace gw {

using namespace std::chrono_literals;

using monotonic_time =
    std::chrono::time_point<std::chrono::steady_clock, std::chrono::microseconds>;
using wall_time = std::chrono::sys_time<std::chrono::microseconds>;

} // namespace gw

namespace gw::platform {

inline constexpr std::chrono::milliseconds forever{-1};

monotonic_time now();
wall_time wall_now();

// poll(2). Whatever waits does it here, so that a replaced clock can skip the wait.
int poll(std::span<pollfd> fds, std::chrono::milliseconds timeout);

// Sleeps the whole time, signals or not.
void sleep_for(std::chrono::milliseconds duration);

class time_source {
public:
    virtual ~time_source() = default;
    virtual monotonic_time now() = 0;
    virtual wall_time wall_now() = 0;
    virtual int poll(std::span<pollfd> fds, std::chrono::milliseconds timeout) = 0;
};

// Null restores the system's clocks.
void set_time_source(time_source* source);

} // namespace gw::platform
