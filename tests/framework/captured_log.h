// The framework's log, sent to a file in the scratch root so that a test can read it.
#pragma once

#include "framework/log.h"
#include "platform/root.h"

#include <utility>

namespace gw::test {

class captured_log {
public:
    captured_log() { set_log_file(path); }

    // What was logged since the last call.
    std::string take()
    {
        const std::string all = platform::read_file(path).value_or("");
        return all.substr(std::exchange(taken_, all.size()));
    }

private:
    static constexpr std::string_view path = "/tmp/captured.log";
    size_t taken_ = 0;
};

} // namespace gw::test
