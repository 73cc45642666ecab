#include "platform/board.h"

#include "platform/root.h"

namespace gw::platform {
namespace {

board* replaced = nullptr;

board& current()
{
    if (replaced)
        return *replaced;
    return simulated() ? simulated_board() : real_board();
}

std::span<uint8_t> bytes_of(std::span<uint32_t> words)
{
    return {reinterpret_cast<uint8_t*>(words.data()), words.size_bytes()};
}

} // namespace

int board::request_value(int fd, uint32_t code, uint32_t value)
{
    return request(fd, code, bytes_of({&value, 1}));
}

unique_fd open_device(std::string_view path, int flags)
{
    return current().open(path, flags);
}

int device_request(int fd, uint32_t request, std::span<uint8_t> argument)
{
    return current().request(fd, request, argument);
}

int device_request_words(int fd, uint32_t request, std::span<uint32_t> words)
{
    return device_request(fd, request, bytes_of(words));
}

int device_request_word(int fd, uint32_t request, uint32_t word)
{
    return device_request_words(fd, request, {&word, 1});
}

int device_request_value(int fd, uint32_t request, uint32_t value)
{
    return current().request_value(fd, request, value);
}

int reboot()
{
    return current().reboot();
}

int set_wall_clock(std::chrono::sys_seconds time)
{
    return current().set_wall_clock(time);
}

int set_realtime_priority(int priority)
{
    return current().set_realtime_priority(priority);
}

void set_board(board* replacement)
{
    replaced = replacement;
}

} // namespace gw::platform
