// The agent's log on standard error: one write for each line, and errno left as it was.
#pragma once

namespace gw::sigagent {

[[gnu::format(printf, 5, 6)]] void log_line(const char* file, int line, const char* function,
                                            const char* gap, const char* pattern, ...);

} // namespace gw::sigagent

#define LOG(...) ::gw::sigagent::log_line(__FILE_NAME__, __LINE__, __func__, "\t\t", __VA_ARGS__)
// For a message of several lines, which starts on a line of its own.
#define LOG_BLOCK(...)                                                                             \
    ::gw::sigagent::log_line(__FILE_NAME__, __LINE__, __func__, "\n\t", __VA_ARGS__)
#define LOG_FAILED() LOG("FUNCTION FAILED")
#define LOG_CHECKPOINT() LOG("CHECKPOINT")
// Logs why and yields -1: `return FAIL_WITH("alias not found!");`
#define FAIL_WITH(...) (LOG(__VA_ARGS__), -1)
