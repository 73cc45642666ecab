#include "framework/log.h"

#include "framework/util.h"
#include "platform/root.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <tuple>

namespace gw {
inline namespace framework {
namespace {

constexpr size_t message_room = 255;
constexpr size_t line_room = 299;

int debug_level = 0;
int log_fd = STDERR_FILENO;

std::array<const void*, 256> call_stack;
size_t call_depth = 0;

[[gnu::format(printf, 2, 0)]] void vwrite_text(size_t room, const char* pattern, va_list arguments)
{
    const int saved = errno;
    char text[line_room];
    const int length = std::vsnprintf(text, room, pattern, arguments);
    if (length > 0)
        std::ignore = ::write(log_fd, text, std::min(static_cast<size_t>(length), room - 1));
    errno = saved;
}

// A line as printf would cut it to the room, put together by hand: a printf over the prefix took
// longer than the message.
class line_text {
public:
    line_text& operator<<(std::string_view part)
    {
        size_ += part.copy(text_.data() + size_, text_.size() - 1 - size_);
        return *this;
    }
    line_text& operator<<(int number)
    {
        char digits[12];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        return *this << std::string_view{digits, static_cast<size_t>(end - digits)};
    }
    void write() const { std::ignore = ::write(log_fd, text_.data(), size_); }

private:
    std::array<char, line_room> text_;
    size_t size_ = 0;
};

} // namespace

void dlog(int level, const char* function, const char* file, int line, const char* pattern, ...)
{
    if (level < debug_level)
        return;
    const int saved = errno;
    char message[message_room];
    va_list arguments;
    va_start(arguments, pattern);
    const int length = std::vsnprintf(message, sizeof message, pattern, arguments);
    va_end(arguments);
    if (length >= 0) {
        (line_text{} << "  " << function << "(): " << file << ": " << line << ": "
                     << std::string_view{message} << "\n")
            .write();
    }
    errno = saved;
}

void dprint(int level, const char* pattern, ...)
{
    if (level < debug_level)
        return;
    va_list arguments;
    va_start(arguments, pattern);
    vwrite_text(message_room, pattern, arguments);
    va_end(arguments);
}

void logsyserr(int level, const char* function, const char* file, int line)
{
    dprint(level, "  SYSERROR: %s(): %s: %d: %m\n", function, file, line);
}

void logfail(int level, const char* function, const char* file, int line)
{
    dprint(level, "  FAILED: %s(): %s: %d\n", function, file, line);
}

void checkpoint(int level, const char* function, const char* file, int line)
{
    dprint(level, "  CHECKPOINT: %s(): %s: %d\n", function, file, line);
}

int set_debug_level(int level)
{
    if (level > 0)
        debug_level = level;
    return debug_level;
}

int set_log_file(std::string_view path)
{
    const int fd =
        ::open(platform::host_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    log_fd = fd;
    return 0;
}

void flush_log_msg()
{
    ::fsync(log_fd);
}

int log_function_enter(const void* function)
{
    if (call_depth < call_stack.size())
        call_stack[call_depth++] = function;
    return static_cast<int>(call_depth);
}

void log_function_exit(const void* function)
{
    if (call_depth > 0 && call_stack[call_depth - 1] == function)
        --call_depth;
}

void __debug_dump_logged_call_stack()
{
    std::fputs("Logged Call Stack\n", stderr);
    for (int number = 0; call_depth > 0; ++number) {
        const void* function = call_stack[--call_depth];
        const char* name = addr_to_name(function);
        std::fprintf(stderr, "\t%d: %s[%p]\n", number, name ? name : "???", function);
    }
}

} // namespace framework
} // namespace gw
