#include "sigagent/sipstack/timers.h"

#include <cstdio>

namespace gw::sigagent {

void set_osip_timer_value(sip_timers& timers, const sip_timers& wanted)
{
    const auto take = [&](std::chrono::milliseconds sip_timers::*length) {
        if (wanted.*length > 0ms)
            timers.*length = wanted.*length;
        return static_cast<int>((timers.*length).count());
    };
    std::printf("t1=%d t2=%d iv_ts=%d non_iv_ts=%d\n", take(&sip_timers::retransmit_t1),
                take(&sip_timers::retransmit_t2), take(&sip_timers::invite_ts_exp),
                take(&sip_timers::non_invite_ts_exp));
}

timeval to_timeval(monotonic_time time)
{
    const auto elapsed = time.time_since_epoch();
    return {static_cast<time_t>(elapsed / 1s), static_cast<suseconds_t>((elapsed % 1s).count())};
}

monotonic_time from_timeval(const timeval& time)
{
    return monotonic_time{std::chrono::seconds{time.tv_sec} +
                          std::chrono::microseconds{time.tv_usec}};
}

} // namespace gw::sigagent
