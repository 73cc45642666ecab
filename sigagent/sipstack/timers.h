// The lengths of the transaction timers that the settings can change (RFC 3261, 17).
#pragma once

#include "platform/clock.h"

#include <sys/time.h>

namespace gw::sigagent {

struct sip_timers {
    std::chrono::milliseconds retransmit_t1 = 500ms;
    std::chrono::milliseconds retransmit_t2 = 4s;
    std::chrono::milliseconds non_invite_ts_exp = 32s; // timer F
    std::chrono::milliseconds invite_ts_exp = 32s;     // timer B
};

// Takes those of `wanted` that are positive, and prints the result.
void set_osip_timer_value(sip_timers& timers, const sip_timers& wanted);

// The library's form of a time on the agent's clock.
timeval to_timeval(monotonic_time time);
monotonic_time from_timeval(const timeval& time);

} // namespace gw::sigagent
