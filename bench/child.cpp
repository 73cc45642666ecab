/*
 * Starts a program and reads what it uses: processor time from its CPU clock, memory and
 * descriptors from /proc. Its output goes to a log, which wait_for_output() polls to learn that
 * the program is ready. Readings fail the run once the program has ended, so a crash cannot pass
 * for a low figure.
 */
#include "bench/child.h"

#include "platform/root.h"
#include "tests/support/spawn.h"

#include <sys/wait.h>

#include <climits>
#include <csignal>
#include <filesystem>

namespace gw::bench {

child::child(std::string name, const std::vector<std::string>& command)
    : name_{std::move(name)}, pid_{test::spawn(command, log_path())}
{}

child::~child()
{
    // Politely at first, so that a profiler around the program can write what it saw.
    const auto has_ended = [&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; };
    ::kill(-pid_, SIGTERM);
    // The negative pid addresses the whole process group, so helpers in it are reached too.
    if (!test::eventually(has_ended, 5s))
        ::kill(-pid_, SIGKILL);
}

void child::require_running() const
{
    if (::waitpid(pid_, nullptr, WNOHANG) != 0)
        fail(name_ + " has ended");
}

void child::wait_for_output(std::string_view text, size_t times) const
{
    const auto has_come = [&] {
        // Checked at every poll, so a program that dies during start-up is reported at once and
        // not after the timeout.
        require_running();
        const std::string log = platform::read_file(log_path()).value_or("");
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count >= times;
    };
    wait_until(has_come, name_ + " does not start");
}

micros child::cpu() const
{
    require_running();
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) < 0)
        fail("cannot read the processor time of " + name_);
    // Converted to fractional microseconds: 2 s and 500 ns become 2000000.5.
    return std::chrono::seconds{used.tv_sec} + std::chrono::nanoseconds{used.tv_nsec};
}

int child::private_kilobytes() const
{
    constexpr std::string_view label = "RssAnon:";
    const std::string status = platform::read_file(format("/proc/%d/status", pid_)).value_or("");
    // A process that has ended but is not yet waited for still has a status file, only without
    // this line.
    const size_t at = status.find(label);
    if (at == std::string::npos)
        fail(name_ + " has ended");
    return leading_int(status.substr(at + label.size()));
}

int child::descriptors() const
{
    require_running();
    // The lowest of 20 looks over some 60 ms. A descriptor held briefly counts only if it is open
    // at every look.
    ptrdiff_t fewest = INT_MAX;
    for (int look = 0; look < 20; ++look) {
        const std::filesystem::directory_iterator open{format("/proc/%d/fd", pid_)};
        fewest = std::min(fewest, std::distance(open, {}));
        std::this_thread::sleep_for(3ms);
    }
    return static_cast<int>(fewest);
}

} // namespace gw::bench
