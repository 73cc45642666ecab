#include "framework/quiet_socks.h"

#include "platform/unique_fd.h"
#include "tests/framework/loop_driver.h"

#include <gmock/gmock.h>
#include <sys/socket.h>

namespace gw::test {
namespace {

struct connection {
    connection() { open(); }
    ~connection() { unregister_object(this); }

    void open()
    {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        ours.reset(ends[0]);
        theirs.reset(ends[1]);
        register_quiet_sock(ours.get(), {*this, on_event});
    }

    void close()
    {
        unregister_quiet_sock(ours.get());
        ours.reset();
        theirs.reset();
    }

    static void on_event(connection& c, int events, int)
    {
        c.events.push_back(events);
        c.close();
        if (c.replaces) {
            c.replaces->close();
            c.replaces->open();
        }
    }

    unique_fd ours;
    unique_fd theirs;
    std::vector<int> events;
    connection* replaces = nullptr;
};

TEST(quiet_socks, the_event_of_a_closed_socket_reaches_nobody)
{
    connection first;
    connection second;
    connection silent;
    first.replaces = &second;
    first.theirs.reset();
    second.theirs.reset();
    settle();
    EXPECT_THAT(first.events, testing::ElementsAre(sock_readable | sock_error));
    EXPECT_THAT(second.events, testing::IsEmpty());
    EXPECT_THAT(silent.events, testing::IsEmpty());
}

} // namespace
} // namespace gw::test
