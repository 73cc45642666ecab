#include "platform/clock.h"

#include <algorithm>
#include <climits>

namespace gw::platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

time_source* replacement = nullptr;

} // namespace

monotonic_time now()
{
    if (replacement)
        return replacement->now();
    return std::chrono::floor<microseconds>(std::chrono::steady_clock::now());
}

wall_time wall_now()
{
    if (replacement)
        return replacement->wall_now();
    return std::chrono::floor<microseconds>(std::chrono::system_clock::now());
}

int poll(std::span<pollfd> fds, milliseconds timeout)
{
    if (replacement)
        return replacement->poll(fds, timeout);
    const auto ms = std::clamp<milliseconds::rep>(timeout.count(), -1, INT_MAX);
    return ::poll(fds.data(), fds.size(), static_cast<int>(ms));
}

void sleep_for(milliseconds duration)
{
    const monotonic_time end = now() + duration;
    for (monotonic_time t = now(); t < end; t = now())
        poll({}, std::chrono::ceil<milliseconds>(end - t));
}

void set_time_source(time_source* source)
{
    replacement = source;
}

} // namespace gw::platform
