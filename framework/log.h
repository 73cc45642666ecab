// The log of vox and portwarden: one write for each line, no heap, and errno left as it was.
#pragma once

#include <string_view>

namespace gw {
inline namespace framework {

// A line is dropped when its level is below the debug level. Formats may use "%m".
[[gnu::format(printf, 5, 6)]] void dlog(int level, const char* function, const char* file, int line,
                                        const char* pattern, ...);
// The name under which portwarden calls it.
[[gnu::format(printf, 5, 6)]] inline constexpr decltype(&dlog) __debug_log = dlog;
// The text alone, without prefix or line end.
[[gnu::format(printf, 2, 3)]] void dprint(int level, const char* pattern, ...);
void logsyserr(int level, const char* function, const char* file, int line);
void logfail(int level, const char* function, const char* file, int line);
void checkpoint(int level, const char* function, const char* file, int line);

// Only a positive level is taken. Returns the level in force.
int set_debug_level(int level);
int set_log_file(std::string_view path);
void flush_log_msg();

// The stack of the callbacks that the loop is running, for debugging.
int log_function_enter(const void* function);
void log_function_exit(const void* function);
void __debug_dump_logged_call_stack();

// Runs a callback with its address on that stack. It takes a copy, so the callback may destroy the
// record that held it.
template <typename Callback, typename... Args>
void call_logged(Callback function, Args... args)
{
    log_function_enter(function.address());
    function(args...);
    log_function_exit(function.address());
}

} // namespace framework
} // namespace gw

#define LOG_HERE __func__, __FILE_NAME__, __LINE__
#define DLOG(...) ::gw::dlog(0, LOG_HERE, __VA_ARGS__)
#define LOGSYSERR() ::gw::logsyserr(0, LOG_HERE)
#define LOGFAIL() ::gw::logfail(0, LOG_HERE)
#define CHECKPOINT() ::gw::checkpoint(0, LOG_HERE)
