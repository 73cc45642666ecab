// The network of a test: a namespace of its own, and UDP peers in it.
#pragma once

#include "common/inet.h"
#include "platform/unique_fd.h"
#include "tests/support/wait.h"

#include <optional>
#include <string>

namespace gw::test {

// Moves the process into a new network namespace that has only loopback, where the system allows
// it. No port is then taken, and no packet can leave. main() calls this.
void enter_private_network();
bool has_private_network();

#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    if (!::gw::test::has_private_network())                                                        \
    GTEST_SKIP() << "network namespaces are not allowed here"

// A loopback port that is free for both UDP and TCP, and was not handed out before.
uint16_t free_port();

inline sockaddr_in loopback(uint16_t port)
{
    return make_address(INADDR_LOOPBACK, port);
}

class udp_peer {
public:
    explicit udp_peer(const sockaddr_in& local = loopback(0));

    int fd() const { return socket_.get(); }
    const sockaddr_in& address() const { return address_; }
    uint16_t port() const { return port_of(address_); }

    void send(const sockaddr_in& to, std::string_view datagram) const;

    // The next datagram, waiting up to `limit` of real time.
    std::optional<std::string> receive(std::chrono::milliseconds limit = 0ms);
    const sockaddr_in& last_sender() const { return sender_; }

private:
    unique_fd socket_;
    sockaddr_in address_;
    sockaddr_in sender_{};
};

} // namespace gw::test
