#include "framework/timer.h"

#include <sys/time.h>

#include <cerrno>
#include <csignal>

namespace gw {
inline namespace framework {
namespace {

using std::chrono::milliseconds;

timer_callback itimer_callback;

void on_alarm(int)
{
    const int saved = errno;
    if (itimer_callback)
        itimer_callback();
    errno = saved;
}

void install_alarm_handler()
{
    struct sigaction action = {};
    action.sa_handler = on_alarm;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &action, nullptr);
}

timeval to_timeval(milliseconds duration)
{
    return {.tv_sec = static_cast<time_t>(duration / 1s),
            .tv_usec = static_cast<suseconds_t>(duration % 1s / 1us)};
}

int set_itimer(milliseconds first, milliseconds period)
{
    const itimerval value{.it_interval = to_timeval(period), .it_value = to_timeval(first)};
    return ::setitimer(ITIMER_REAL, &value, nullptr);
}

} // namespace

int register_itimer(timer_callback function)
{
    // The timer may be running, and its handler must not see half of a callback.
    sigset_t alarm;
    sigset_t before;
    ::sigemptyset(&alarm);
    ::sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &alarm, &before);
    itimer_callback = function;
    install_alarm_handler();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

int start_itimer(milliseconds first, milliseconds period)
{
    install_alarm_handler();
    return set_itimer(first, period);
}

int stop_itimer()
{
    return set_itimer(0ms, 0ms);
}

} // namespace framework
} // namespace gw
