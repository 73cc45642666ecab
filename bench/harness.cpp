/*
 * Runs a measurement in a forked worker and cleans up behind it however it ends. The parent owns
 * the scratch root, hands stop signals on to the worker, and removes the root only after the
 * worker and its orphans are gone. fail() can therefore end the worker from any depth without
 * cleaning up itself. The remaining helpers connect, send and summarise for the measurements.
 */
#include "bench/harness.h"

#include "platform/root.h"
#include "tests/support/scratch_root.h"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

namespace gw::bench {
namespace {

// Read by the signal handler, hence the type. 0 means that there is no worker to signal.
volatile std::sig_atomic_t worker = 0;

void pass_on(int signal)
{
    if (worker > 0)
        ::kill(worker, signal);
}

void on_stop_signals(void (*handler)(int))
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, handler);
}

// _exit() runs no destructors, so the worker's copy of the scratch root does not delete the folder
// that the parent owns. It does not flush either, which is why that is done by hand.
[[noreturn]] void leave(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace

int run_in_scratch_root(const std::function<int()>& work)
{
    const test::scratch_root root;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Text still in the buffer would be copied by the fork and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return EXIT_FAILURE;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        leave(work());
    }

    worker = pid;
    on_stop_signals(pass_on);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Once the worker is reaped its pid may be given to another process, which a late signal must
    // not hit.
    worker = 0;
    // Its children die with it, and fall to us.
    while (::wait(nullptr) > 0) {
    }
    on_stop_signals(SIG_DFL);
    // A worker killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}

void fail(const std::string& why)
{
    std::fflush(stdout);
    std::fprintf(stderr, "bench: %s (KEEP_SCRATCH=1 keeps the logs)\n", why.c_str());
    leave(EXIT_FAILURE);
}

unique_fd connect_to(const std::string& path)
{
    const sockaddr_un address = platform::unix_address(path);
    unique_fd connection{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const auto connects = [&] {
        return ::connect(connection.get(), as_sockaddr(address), sizeof address) == 0;
    };
    wait_until(connects, "nothing listens on " + path);
    return connection;
}

void send_all(const unique_fd& connection, std::string_view data)
{
    // A short send counts as a failure too. MSG_NOSIGNAL turns a closed peer into an error instead
    // of a deadly SIGPIPE.
    if (::send(connection.get(), data.data(), data.size(), MSG_NOSIGNAL) != std::ssize(data))
        fail(format("cannot send: %m"));
}

micros median(std::vector<micros> samples)
{
    std::sort(samples.begin(), samples.end());
    // Of an even number this is the upper middle one: the third smallest of four. at() throws if
    // there are no samples.
    return samples.at(samples.size() / 2);
}

std::string load_text()
{
    double load = 0;
    ::getloadavg(&load, 1);
    return format("load average %.2f", load);
}

} // namespace gw::bench
