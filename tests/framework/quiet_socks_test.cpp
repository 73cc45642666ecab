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

TEST(quiet_socks, one_closed_while_registered_leaves_the_loop_quiet)
{
    connection forgotten;
    forgotten.theirs.reset();
    ::close(forgotten.ours.release());
    EXPECT_TRUE(settle());
    EXPECT_THAT(forgotten.events, testing::IsEmpty());
}

// A socket that tells which of its kind was heard, and reads what it hears so as to be quiet again.
struct named_socket {
    named_socket(std::vector<char>& heard, char name) : heard{heard}, name{name}
    {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends);
        ours.reset(ends[0]);
        theirs.reset(ends[1]);
        register_quiet_sock(ours.get(), {*this, on_event});
    }
    ~named_socket() { unregister_object(this); }

    static void on_event(named_socket& s, int, int fd)
    {
        char byte;
        ::recv(fd, &byte, 1, 0);
        s.heard.push_back(s.name);
    }

    std::vector<char>& heard;
    char name;
    unique_fd ours;
    unique_fd theirs;
};

TEST(quiet_socks, those_ready_in_one_pass_are_heard_in_the_order_they_were_registered)
{
    std::vector<char> heard;
    named_socket a{heard, 'a'};
    named_socket b{heard, 'b'};
    named_socket c{heard, 'c'};
    for (const named_socket* s : {&c, &a, &b})
        ::send(s->theirs.get(), "x", 1, 0);
    settle();
    EXPECT_THAT(heard, testing::ElementsAre('a', 'b', 'c'));
}

} // namespace
} // namespace gw::test
