// A timer that follows the duration of the audio moved, so that its lateness does not add up.
#pragma once

#include "framework/timer.h"

namespace gw::vox {

// Its clock is monotonic: setting the date must not stall the audio or rush it.
class paced_timer {
public:
    paced_timer(timer_callback function, const char* name) : timer_{0ms, function, name} {}

    void reset_clock() { clock_ = platform::now(); }
    void advance(std::chrono::microseconds audio) { clock_ += audio; }

    void start()
    {
        reset_clock();
        arm_after(0ms);
    }
    void stop() { stop_timer(timer_); }

    // Fires when all the audio so far will have played, or this much earlier.
    void arm(std::chrono::milliseconds lead = 0ms)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(clock_ - platform::now());
        arm_after(std::max(left - lead, 0ms));
    }
    void arm_after(std::chrono::milliseconds delay)
    {
        timer_.interval = delay;
        start_timer(timer_, timer_once);
    }

private:
    app_timer timer_;
    monotonic_time clock_;
};

} // namespace gw::vox
