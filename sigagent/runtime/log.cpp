#include "sigagent/runtime/log.h"

#include "common/text.h"

#include <unistd.h>

#include <cerrno>

namespace gw::sigagent {

void log_line(const char* file, int line, const char* function, const char* gap,
              const char* pattern, ...)
{
    const int saved = errno;
    std::string text = format("\x1b[1;32m%s:%d:%s():\x1b[m%s", file, line, function, gap);
    va_list arguments;
    va_start(arguments, pattern);
    errno = saved;
    text += vformat(pattern, arguments);
    va_end(arguments);
    text += '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    errno = saved;
}

} // namespace gw::sigagent
