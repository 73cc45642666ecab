// What every measurement stands on: a scratch root that is always removed, failing, and timing.
#pragma once

#include "common/text.h"
#include "tests/support/network.h"

#include <functional>

namespace gw::bench {

using test::loopback;
using test::patience;
using test::udp_peer;

using stopwatch = std::chrono::steady_clock;
using micros = std::chrono::duration<double, std::micro>;

// Runs `work` in a process of its own with a fresh scratch root, and returns its status. However it
// ends, Ctrl-C included, whatever it started is gone and the root is removed.
int run_in_scratch_root(const std::function<int()>& work);

// Ends that process with a message and a failing status.
[[noreturn]] void fail(const std::string& why);

template <typename Condition>
void wait_until(Condition holds, const std::string& complaint)
{
    if (!test::eventually(holds))
        fail(complaint);
}

// A stream connection to the socket at `path` under the root, as soon as something listens there.
unique_fd connect_to(const std::string& path);
void send_all(const unique_fd& connection, std::string_view data);

micros median(std::vector<micros> samples);

// "load average 0.42"
std::string load_text();

} // namespace gw::bench
