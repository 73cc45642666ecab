#include "framework/quiet_socks.h"

#include "framework/immortal.h"
#include "framework/log.h"
#include "platform/unique_fd.h"

#include <sys/epoll.h>

#include <algorithm>
#include <map>

namespace gw {
inline namespace framework {
namespace {

// Any more stay ready for the next pass.
constexpr int most_in_a_pass = 64;

static_assert(int{EPOLLIN} == POLLIN && int{EPOLLERR} == POLLERR && int{EPOLLHUP} == POLLHUP);

struct quiet_sock {
    int fd;
    sock_callback function;
};

// A socket is known by a serial number, because a callback may close one and accept another under
// the same descriptor while the event of the first still waits its turn.
struct quiet_set {
    unique_fd epoll; // open while there are sockets
    std::map<uint64_t, quiet_sock> socks;
    uint64_t last_serial = 0;
};

void dispatch_quiet_socks(quiet_set& set, int, int epoll)
{
    epoll_event ready[most_in_a_pass];
    const int count = std::max(::epoll_wait(epoll, ready, most_in_a_pass, 0), 0);
    // epoll reports in the order the sockets became ready; the loop's callbacks run in the order
    // they were registered, and the serial numbers keep that order.
    std::sort(ready, ready + count,
              [](const epoll_event& a, const epoll_event& b) { return a.data.u64 < b.data.u64; });
    for (int i = 0; i < count; ++i) {
        const uint64_t serial = ready[i].data.u64;
        if (const auto sock = set.socks.find(serial); sock != set.socks.end()) {
            app_dispatch_sock(
                {.fd = sock->second.fd, .revents = static_cast<short>(ready[i].events)},
                sock->second.function);
        }
    }
}

template <typename Predicate>
void unregister_if(Predicate matches)
{
    quiet_set& set = immortal<quiet_set>();
    std::erase_if(set.socks, [&](const auto& entry) {
        if (!matches(entry.second))
            return false;
        ::epoll_ctl(set.epoll.get(), EPOLL_CTL_DEL, entry.second.fd, nullptr);
        return true;
    });
    if (set.socks.empty() && set.epoll) {
        unregister_sock(set.epoll.get(), {set, dispatch_quiet_socks});
        set.epoll.reset();
    }
}

} // namespace

int register_quiet_sock(int fd, sock_callback function)
{
    quiet_set& set = immortal<quiet_set>();
    if (!set.epoll) {
        set.epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        register_sock(set.epoll.get(), sock_readable, {set, dispatch_quiet_socks});
    }
    epoll_event interest{.events = EPOLLIN, .data = {.u64 = ++set.last_serial}};
    if (::epoll_ctl(set.epoll.get(), EPOLL_CTL_ADD, fd, &interest) < 0) {
        LOGSYSERR();
        return -1;
    }
    set.socks[set.last_serial] = {fd, function};
    return 0;
}

void unregister_quiet_sock(int fd)
{
    unregister_if([&](const quiet_sock& sock) { return sock.fd == fd; });
}

void unregister_quiet_socks(const void* owner)
{
    unregister_if([&](const quiet_sock& sock) { return sock.function.owner() == owner; });
}

} // namespace framework
} // namespace gw
