/*
 * Starts a program with its output in a log file, and polls that file and the exit status on
 * behalf of the test. A status is collected once, in running(), which wait() and stop() both go
 * through. The destructor stops the program before it examines the log.
 */
#include "tests/system/support/process.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/spawn.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace gw::test {
namespace {

constexpr size_t printed_log_size = 6000;

} // namespace

std::string program(std::string_view name)
{
    return std::string{GATEWAY_BIN_DIR "/"}.append(name);
}

process::process(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment)
    : name_{std::filesystem::path{command.at(0)}.filename()}
{
    // The counter gives each process its own log, even when a program is started again.
    static int started = 0;
    const std::string log = format("/tmp/%d-%s.log", ++started, name_.c_str());
    log_path_ = platform::host_path(log);
    pid_ = spawn(command, log, environment);
}

process::~process()
{
    // Stopping first makes the log complete, including a report written at exit.
    stop();
    const std::string log = output();
    EXPECT_FALSE(contains(log, "ERROR: AddressSanitizer") || contains(log, "runtime error:"))
        << name_ << " has a sanitizer report";
    if (testing::Test::HasFailure()) {
        std::cerr << "---- the end of the output of " << name_ << " ----\n"
                  << log.substr(log.size() - std::min(log.size(), printed_log_size)) << '\n';
    }
}

bool process::running()
{
    int status = 0;
    // A child can be reaped just once, so the status is kept and waitpid() is not called again.
    // Death by SIGKILL, signal 9, gives 137.
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return !status_;
}

std::optional<int> process::wait(std::chrono::milliseconds limit)
{
    eventually([&] { return !running(); }, limit);
    return status_;
}

void process::stop(int signal)
{
    if (!running())
        return;
    ::kill(-pid_, signal);
    // A process that outlasts the signal for the default limit is killed.
    if (!wait()) {
        ::kill(-pid_, SIGKILL);
        wait();
    }
}

std::string process::output() const
{
    std::ostringstream text;
    text << std::ifstream{log_path_}.rdbuf();
    return text.str();
}

bool process::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const
{
    return eventually([&] { return contains(output(), text); }, limit);
}

std::string run(const std::vector<std::string>& command)
{
    process child{command};
    EXPECT_EQ(child.wait(4 * patience), 0) << command[0];
    return child.output();
}

} // namespace gw::test
