#include "sigagent/runtime/log.h"

#include "common/text.h"

#include <unistd.h>

#include <cerrno>

namespace gw::sigagent {
namespace {

constexpr size_t usual_line_size = 128;

} // namespace

void log_line(const char* file, int line, const char* function, const char* gap,
              const char* pattern, ...)
{
    const int saved = errno;
    // A call logs some fifty lines, and printf takes longer over this prefix than over most
    // messages.
    std::string text;
    text.reserve(usual_line_size);
    text.append("\x1b[1;32m").append(file).append(":").append(std::to_string(line)).append(":");
    text.append(function).append("():\x1b[m").append(gap);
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
