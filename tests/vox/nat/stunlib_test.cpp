#include "vox/nat/stunlib.h"

#include "framework/sockets.h"
#include "tests/vox/nat/fixture.h"

#include <cstring>
#include <regex>
#include <set>

namespace gw::test {
namespace {

using namespace vox;

TEST(stun_client, takes_only_the_servers_answer_to_one_of_its_requests)
{
    udp_peer server;
    const udp_peer stranger;
    stun_handler handler;
    set_stun_servaddr(handler, server.address());
    ASSERT_EQ(send_bindingreq(handler), 28);
    const std::string first = server.receive(patience).value();
    const sockaddr_in client = server.last_sender();
    ASSERT_EQ(send_bindingreq(handler), 28);
    const std::string second = server.receive(patience).value();
    EXPECT_TRUE(same_endpoint(server.last_sender(), client));

    stranger.send(client, binding_response(second, 1));
    EXPECT_EQ(recv_bindingresp(handler), 0);
    for (const std::string& useless :
         {binding_response(std::string(20, 'x'), 2), wire("0101 0000") + second.substr(4, 16),
          wire("0111") + binding_response(second, 3).substr(2)}) {
        server.send(client, useless);
        EXPECT_EQ(recv_bindingresp(handler), 0);
    }
    EXPECT_FALSE(is_valid_addr(stun_getNatAddress(handler)));

    server.send(client, binding_response(first, 40000));
    EXPECT_EQ(recv_bindingresp(handler), 32);
    EXPECT_EQ(endpoint_text(stun_getNatAddress(handler)), "192.0.2.7:40000");
}

TEST(stun_client, a_shared_secret_signs_later_requests)
{
    udp_peer server{loopback(free_port())};
    const unique_fd listener = tcp_listen(server.address());
    stun_handler handler{.server = server.address(), .username = {"long"}};
    ASSERT_EQ(send_shsreq(handler), 28);

    const unique_fd connection{accept(listener.get(), nullptr, nullptr)};
    std::string request(28, '\0');
    ASSERT_EQ(recv(connection.get(), request.data(), request.size(), MSG_WAITALL), 28);
    EXPECT_EQ(request.erase(4, 16), wire("0002 0008 0006 0004") + "long");
    const std::string response = wire("0102 0010") + std::string(16, 'x') + wire("0006 0004") +
                                 "name" + wire("0007 0004") + "word";
    send(connection.get(), response.data(), response.size(), 0);
    EXPECT_EQ(recv_shsresp(handler), 36);

    send_bindingreq(handler);
    EXPECT_EQ(server.receive(patience).value().substr(28),
              wire("0006 0004") + "name" + wire("0008 0014") + "hmac-not-implemented");
}

TEST(stun_client, a_probe_has_a_short_life_and_what_follows_a_long_one)
{
    const udp_peer sender;
    const udp_peer receiver;
    const int on = 1;
    setsockopt(receiver.fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    const auto ttl_of_next = [&] {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        char payload[16];
        iovec room{payload, sizeof payload};
        msghdr message{.msg_iov = &room,
                       .msg_iovlen = 1,
                       .msg_control = control,
                       .msg_controllen = sizeof control};
        int ttl = 0;
        if (recvmsg(receiver.fd(), &message, 0) >= 0 && CMSG_FIRSTHDR(&message) != nullptr)
            std::memcpy(&ttl, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof ttl);
        return ttl;
    };

    ASSERT_EQ(stun_trysend(sender.fd(), 3, receiver.address(), 1), 0);
    EXPECT_EQ(ttl_of_next(), 4);
    EXPECT_EQ(stun_trysend(sender.fd(), 3, loopback(0), 1), -1);
    sender.send(receiver.address(), "media");
    EXPECT_EQ(ttl_of_next(), 255);
}

TEST(stun_client, the_line_of_a_failure_tells_its_cause)
{
    const udp_peer peer;
    sockaddr_in other_family = peer.address();
    other_family.sin_family = AF_INET6;
    const std::pair<int, sockaddr_in> sends[] = {{peer.fd(), other_family}, {-1, peer.address()}};

    std::set<std::string> lines;
    for (const auto& [socket, address] : sends) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(sendmessage(socket, bytes_of("ha"), address), -1);
        const std::string error = testing::internal::GetCapturedStderr();
        std::smatch line;
        ASSERT_TRUE(
            std::regex_match(error, line, std::regex{"stunlib:sendmessage\\(\\):(\\d+) : .+\n"}))
            << error;
        lines.insert(line[1]);
    }
    EXPECT_EQ(lines.size(), std::size(sends));
}

} // namespace
} // namespace gw::test
