// The relay client's own lines on standard error. Each failure also sets the last error and gives
// -1.
#pragma once

#include "sigagent/transport/relay.h"

#include <cstdio>
#include <cstring>

namespace gw::sigagent {

inline int relay_fail(rsock& relay, int error, const char* function, const char* file, int line)
{
    std::fprintf(stderr, "%s:%s:%d: FAILED\n", function, file, line);
    relay.last_error = error;
    return -1;
}

inline int relay_fail_errno(rsock& relay, const char* function, const char* file, int line)
{
    relay.last_error = errno;
    std::fprintf(stderr, "%s:%s:%d: SYS ERROR: %s\n", function, file, line,
                 std::strerror(relay.last_error));
    return -1;
}

} // namespace gw::sigagent

#define RELAY_LOG(pattern, ...) std::fprintf(stderr, pattern "\n" __VA_OPT__(, ) __VA_ARGS__)
#define RELAY_CHECK_POINT() RELAY_LOG("%s:%s:%d: CHECK POINT", __func__, __FILE_NAME__, __LINE__)
#define RELAY_FAILED(relay, error) relay_fail(relay, error, __func__, __FILE_NAME__, __LINE__)
#define RELAY_SYS_ERROR(relay) relay_fail_errno(relay, __func__, __FILE_NAME__, __LINE__)
