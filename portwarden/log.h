// The four levels of portwarden's log.
#pragma once

#include "framework/log.h"

#include <string>
#include <string_view>

namespace gw::portwarden {

enum log_level { level_system_error = 1, level_failure = 2, level_progress = 3, level_trace = 4 };

// What the log shows in place of a secret. No key has this letter.
inline constexpr char log_mask[] = "x";

inline std::string mask_if(bool secret, std::string_view text)
{
    return std::string{secret ? log_mask : text};
}

} // namespace gw::portwarden

#define LOG_AT(level, ...) ::gw::__debug_log(::gw::portwarden::level, LOG_HERE, __VA_ARGS__)
#define LOG_SYS_ERROR() LOG_AT(level_system_error, "SYS ERROR: %m")
#define LOG_FAILED() LOG_AT(level_failure, "FAILED")
#define LOG_CHECK_POINT() LOG_AT(level_progress, "CHECK POINT")
#define LOG_TRACE(...) LOG_AT(level_trace, __VA_ARGS__)
