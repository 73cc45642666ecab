// A program under measurement, and what it uses of the machine.
#pragma once

#include "bench/harness.h"

namespace gw::bench {

class child {
public:
    // Its output goes to /tmp/NAME.log under the root.
    child(std::string name, const std::vector<std::string>& command);
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child();

    const std::string& name() const { return name_; }
    void wait_for_output(std::string_view text, size_t times = 1) const;

    // The scheduler's own count in nanoseconds, the threads that have ended included.
    micros cpu() const;
    // RssAnon
    int private_kilobytes() const;
    // Without those that it holds only for a moment, as it does for each request to boardsim.
    int descriptors() const;

private:
    std::string log_path() const { return "/tmp/" + name_ + ".log"; }
    void require_running() const;

    std::string name_;
    pid_t pid_;
};

// Programs that are measured together.
using team = std::vector<const child*>;

} // namespace gw::bench
