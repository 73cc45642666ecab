// A child process of a test, which ends with the test however the test ends.
#pragma once

#include "tests/support/wait.h"

#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace gw::test {

// The path of one of our own programs in this build.
std::string program(std::string_view name);

class process {
public:
    // Standard output and error go to a file in the scratch root, whose end is printed when the
    // test fails. `environment` holds NAME=value entries to add. A sanitizer report fails the test.
    explicit process(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment = {});
    process(const process&) = delete;
    process& operator=(const process&) = delete;
    ~process();

    pid_t pid() const { return pid_; }
    bool running();

    // The exit status, or 128 plus the signal; none when it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = patience);

    // Signals the process and its children, and waits for it to end.
    void stop(int signal = SIGKILL);

    std::string output() const;
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = patience) const;

private:
    std::string name_;
    std::string log_path_; // the host's name, which holds when a test moves on to another root
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a command to its end and returns what it printed. A non-zero status fails the test.
std::string run(const std::vector<std::string>& command);

} // namespace gw::test
