#include "platform/board.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <string>
#include <utility>

namespace gw::platform {
namespace {

class hardware final : public board {
public:
    unique_fd open(std::string_view path, int flags) override
    {
        return unique_fd{::open(std::string{path}.c_str(), flags | O_CLOEXEC)};
    }

    int request(int fd, uint32_t code, std::span<uint8_t> argument) override
    {
        return ::ioctl(fd, code, argument.empty() ? nullptr : argument.data());
    }

    int request_value(int fd, uint32_t code, uint32_t value) override
    {
        return ::ioctl(fd, code, static_cast<unsigned long>(value));
    }

    int reboot() override
    {
        char name[] = "reboot";
        char* const arguments[] = {name, nullptr};
        const pid_t child = ::vfork();
        if (child == 0) {
            ::execv("/sbin/reboot", arguments);
            ::_exit(0);
        }
        return child < 0 ? -1 : 0;
    }

    int set_wall_clock(std::chrono::sys_seconds time) override
    {
        const auto seconds = time.time_since_epoch().count();
        if (!std::in_range<time_t>(seconds)) {
            errno = EOVERFLOW;
            return -1;
        }
        const timeval value{.tv_sec = static_cast<time_t>(seconds)};
        return ::settimeofday(&value, nullptr);
    }

    int set_realtime_priority(int priority) override
    {
        const sched_param parameters{.sched_priority = priority};
        return ::sched_setscheduler(0, SCHED_RR, &parameters);
    }
};

} // namespace

board& real_board()
{
    static hardware instance;
    return instance;
}

} // namespace gw::platform
