/*
 * Tests the socket registry and its loop with UDP sockets. Each endpoint registers a send and a
 * receive callback that log a letter, and the text of an arriving datagram can tell the receive
 * callback to close or unregister its own socket in the middle of a pass. The tests fill queues or
 * deliver datagrams, run passes and compare the letters, the registry or the number of datagrams
 * accepted.
 */
#include "sigagent/runtime/ksock.h"

#include "tests/support/network.h"

#include <gtest/gtest.h>

namespace gw::sigagent {
namespace {

// A registered UDP socket that writes down its callbacks.
struct endpoint {
    explicit endpoint(ksock_list& sockets) : sockets{sockets}
    {
        ksock_register(sockets, udp.fd(), {*this, send}, {*this, receive}, {});
    }

    static int send(endpoint& self, ksock& sock)
    {
        self.calls += 's';
        // Dereferences the popped datagram unchecked, so this may run only while the queue holds
        // one.
        return static_cast<int>(send_buf_send(sock.fd, *klist_pop(sock.queue)));
    }

    static int receive(endpoint& self, ksock& sock)
    {
        self.calls += 'r';
        const auto order = self.udp.receive();
        if (order == "close")
            sock.fd = -1;
        if (order == "unregister")
            ksock_unregister(self.sockets, sock.fd);
        return 0;
    }

    ksock_list& sockets;
    test::udp_peer udp;
    std::string calls;
};

struct socket_registry : testing::Test {
    int queue(const std::string& text)
    {
        return ksock_sendto(sockets, a.udp.fd(), bytes_of(text), far.address());
    }

    void deliver(endpoint& to, const char* text)
    {
        far.send(to.udp.address(), text);
        pollfd entry{.fd = to.udp.fd(), .events = POLLIN};
        // Waits for the datagram to arrive, since the passes that follow use a zero timeout.
        ASSERT_EQ(platform::poll({&entry, 1}, test::patience), 1);
    }

    ksock_list sockets{ksock_cmp, klist_mode::ascending};
    endpoint a{sockets};
    endpoint b{sockets};
    test::udp_peer far;
};

TEST_F(socket_registry, a_socket_receives_first_and_then_sends_one_datagram_a_pass)
{
    queue("one");
    queue("two");
    deliver(a, "hello");
    for (const char* so_far : {"rs", "rss", "rss"}) {
        EXPECT_EQ(ksock_run(sockets, 0ms), 0);
        EXPECT_EQ(a.calls, so_far);
    }
    EXPECT_EQ(far.receive(test::patience), "one");
    EXPECT_EQ(far.receive(test::patience), "two");
    EXPECT_EQ(b.calls, "");
}

TEST_F(socket_registry, closed_sockets_leave_one_a_pass_and_take_no_more_datagrams)
{
    deliver(a, "close");
    deliver(b, "close");
    ksock_run(sockets, 0ms);
    // Both callbacks set their fd to -1, but only one entry leaves in this pass. The other is
    // still listed with -1, and a send to -1 must not be matched to it.
    EXPECT_EQ(sockets.size(), 1U);
    EXPECT_EQ(queue("late"), -1);
    EXPECT_EQ(ksock_send(sockets, -1, bytes_of("late")), -1);
    ksock_run(sockets, 0ms);
    EXPECT_TRUE(sockets.empty());
}

TEST_F(socket_registry, a_socket_that_its_own_callback_unregisters_hears_nothing_more)
{
    // Receiving comes before sending, so the socket is gone before this datagram could go out; b
    // is still served in the same pass.
    queue("never sent");
    deliver(a, "unregister");
    deliver(b, "hello");
    ksock_run(sockets, 0ms);
    EXPECT_EQ(a.calls, "r");
    EXPECT_EQ(b.calls, "r");
}

TEST_F(socket_registry, a_send_queue_is_bounded)
{
    int accepted = 0;
    for (int i = 0; i < 2000; ++i)
        accepted += queue("x") == 0;
    EXPECT_EQ(accepted, 512);
}

TEST_F(socket_registry, a_send_queue_holds_few_large_datagrams)
{
    int accepted = 0;
    for (int i = 0; i < 100; ++i)
        accepted += queue(std::string(50'000, 'x')) == 0;
    // 20 datagrams of 50,000 bytes make 1,000,000. Another of that size is refused but a single
    // byte still fits, so this bound is on bytes, not on the count of 512.
    EXPECT_EQ(accepted, 20);
    EXPECT_EQ(queue("x"), 0);
}

} // namespace
} // namespace gw::sigagent
