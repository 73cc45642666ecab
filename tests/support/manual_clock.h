// A clock that moves only when told to, or when the code under test waits for nothing.
#pragma once

#include "platform/clock.h"

#include <functional>

namespace gw::test {

// The platform's clock for as long as it lives.
class manual_clock final : public platform::time_source {
public:
    manual_clock() { platform::set_time_source(this); }
    ~manual_clock() override { platform::set_time_source(nullptr); }

    void advance(std::chrono::microseconds step)
    {
        now_ += step;
        wall_ += step;
    }
    void set_wall(wall_time time) { wall_ = time; }

    monotonic_time now() override { return now_; }
    wall_time wall_now() override { return wall_; }

    // When nothing is ready, the whole time-out passes at once.
    int poll(std::span<pollfd> fds, std::chrono::milliseconds timeout) override
    {
        int ready = ::poll(fds.data(), fds.size(), 0);
        if (ready == 0 && timeout != 0ms && on_wait) {
            on_wait();
            ready = ::poll(fds.data(), fds.size(), 0);
        }
        if (ready == 0 && timeout > 0ms)
            advance(timeout);
        ready_polls += ready > 0;
        return ready;
    }

    // Runs when the code under test is about to wait, so that a peer in this thread can answer.
    std::function<void()> on_wait;
    // How many polls found something, for a test that runs a loop until it is idle.
    size_t ready_polls = 0;

private:
    monotonic_time now_{1000s};
    wall_time wall_{std::chrono::sys_days{std::chrono::January / 1 / 2025} + 12h};
};

} // namespace gw::test
