#include "framework/sockets.h"

#include "tests/framework/captured_log.h"
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <set>

namespace gw::test {
namespace {

using testing::HasSubstr;

auto open_descriptors()
{
    return std::distance(std::filesystem::directory_iterator{"/proc/self/fd"}, {});
}

TEST(address, texts_are_read_strictly_and_printed_back)
{
    for (const auto& [text, printed] : std::initializer_list<std::pair<const char*, const char*>>{
             {"1.2.3.4", "1.2.3.4"},
             {" 10.0.0.1:5060", "10.0.0.1:5060"},
             {"192.168.001.010:0", "192.168.1.10"},
             {"255.255.255.255:65535", "255.255.255.255:65535"}})
        EXPECT_EQ(sock_ntop_host(sock_aton(text).value_or(sockaddr_in{})), printed);

    for (const char* text :
         {"", "256.1.1.1", "1.2.3", "1.2.3.4.5", "1..3.4", "  1.2.3.4", "1.2.3.-4",
          "1.2.3.4:", "1.2.3.4:70000", "1.2.3.4:4294967297", "1.2.3.4x", "host"})
        EXPECT_FALSE(sock_aton(text)) << text;
}

TEST(address, invalid_ones_are_refused_everywhere)
{
    captured_log log;
    sockaddr_in invalid{};
    sockaddr_in good = loopback(5);
    EXPECT_FALSE(is_valid_addr(good, 8));
    EXPECT_THAT(log.take(), HasSubstr("FAILED"));
    EXPECT_EQ(getsockport(invalid), -1);
    EXPECT_EQ(setsockport(invalid, 1), -1);
    EXPECT_EQ(is_multicast_addr(invalid), -1);
    EXPECT_EQ(sockcpy(good, invalid), -1);
    EXPECT_EQ(sockncpy(invalid, 15, good, 16), -1);
    EXPECT_EQ(sockcmp(good, invalid), -1);
    EXPECT_NE(sockcmp(good, loopback(6)), 0);
    EXPECT_EQ(sockcmp(good, loopback(5)), 0);
    EXPECT_FALSE(udp_bind(invalid) || udp_connect(invalid) || tcp_listen(invalid));
}

TEST(sockets, streams_connect_and_a_failure_leaves_no_descriptor)
{
    captured_log log;
    const sockaddr_in address = loopback(free_port());
    const auto before = open_descriptors();
    EXPECT_FALSE(tcp_connect(address));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(unix_connect("/tmp/service"));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_THAT(log.take(), testing::ContainsRegex("SYSERROR: tcp_connect.*close [0-9]+"));

    write_file("/tmp/service", "left over");
    const unique_fd listeners[] = {tcp_listen(address), unix_listen("/tmp/service")};
    EXPECT_FALSE(tcp_listen(address));
    EXPECT_EQ(wait_socket(listeners[0].get(), POLLIN, 0ms), 0);
    const unique_fd clients[] = {tcp_connect(address), unix_connect("/tmp/service")};
    for (const unique_fd& listener : listeners)
        EXPECT_EQ(wait_socket(listener.get(), POLLIN, patience), POLLIN);
    for (const unique_fd& client : clients) {
        EXPECT_EQ(getsockerr(client.get()), 0);
        EXPECT_EQ(::fcntl(client.get(), F_GETFD), FD_CLOEXEC);
    }
}

TEST(sockets, a_random_port_is_never_one_that_is_in_use)
{
    const auto bind_with_seed = [](uint16_t port) {
        ::srandom(1);
        return udp_bind(loopback(port));
    };
    const uint16_t first_choice = port_of(*bound_address(bind_with_seed(0).get()));
    const unique_fd holder = bind_with_seed(first_choice);
    ASSERT_TRUE(holder);

    // Each of them draws the ports of all the earlier ones first.
    std::vector<unique_fd> socks;
    std::set<uint16_t> ports{first_choice};
    for (int i = 0; i < 60; ++i) {
        const auto address = bound_address(socks.emplace_back(bind_with_seed(0)).get());
        ASSERT_TRUE(address);
        EXPECT_TRUE(ports.insert(port_of(*address)).second);
    }
    EXPECT_GE(*ports.begin(), 5000);
}

struct ctlmsgs : testing::Test {
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
        sender.reset(ends[0]);
        receiver.reset(ends[1]);
    }

    unique_fd sender;
    unique_fd receiver;
    byte_vector room = byte_vector(3);
    unique_fd fd_room[1];
    ctlmsg received{.fds = fd_room, .data = room};
};

TEST_F(ctlmsgs, what_finds_no_room_is_dropped_and_closed)
{
    unique_fd fds[] = {udp_bind(loopback(0)), udp_bind(loopback(0)), udp_bind(loopback(0))};
    byte_vector data{1, 0, 3, 4, 5};
    EXPECT_EQ(send_ctlmsg(sender.get(), {"name", fds, data}), 10);

    const auto before = open_descriptors();
    EXPECT_EQ(recv_ctlmsg(receiver.get(), received), 10);
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(received.name, "name");
    EXPECT_EQ(room, (byte_vector{1, 0, 3}));
    ASSERT_EQ(received.fds.size(), 1U);
    EXPECT_TRUE(same_endpoint(*bound_address(fd_room[0].get()), *bound_address(fds[0].get())));
}

TEST_F(ctlmsgs, a_name_without_an_end_is_cut)
{
    const std::string endless(5000, 'n');
    ::send(sender.get(), endless.data(), endless.size(), 0);
    EXPECT_EQ(recv_ctlmsg(receiver.get(), received), 4096);
    EXPECT_EQ(received.name, endless.substr(0, 31));
    EXPECT_TRUE(received.data.empty());
    EXPECT_TRUE(received.fds.empty());
}

} // namespace
} // namespace gw::test
