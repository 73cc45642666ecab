// A real NAT between network namespaces that end with the test:
//
//   inside (the test's own) ---- gateway ---- outside
//   192.168.77.2    192.168.77.1  198.51.100.1    198.51.100.2 and 198.51.100.3
//
// A test that makes one begins with REQUIRE_PRIVATE_NETWORK().
#pragma once

#include "platform/unique_fd.h"
#include "tests/system/support/process.h"

#include <cstdint>
#include <string>

namespace gw::test {

class network_namespace {
public:
    // Has only loopback.
    network_namespace();

    // For `ip ... netns`.
    std::string path() const;

    // Sockets, threads and processes that `work` makes stay in the namespace.
    template <typename Work>
    auto within(Work work) const
    {
        const visit guard{handle_.get()};
        return work();
    }

    // A shell script, which must succeed.
    void run(const std::string& script) const;

private:
    struct visit {
        explicit visit(int target);
        ~visit();
        unique_fd home;
    };

    unique_fd handle_;
};

// Starts a server in the current namespace, and returns once it listens at "address:port".
void start_listening_server(std::optional<process>& server, const std::vector<std::string>& command,
                            const std::string& listening);
// coturn, answering STUN at this address.
void start_stun_server_at(std::optional<process>& server, const std::string& address);

struct nat_network {
    static constexpr uint32_t inside_host = 0xc0a84d02;
    static constexpr uint32_t public_host = 0xc6336401;
    static constexpr uint32_t server_host = 0xc6336402;
    static constexpr uint32_t peer_host = 0xc6336403;

    // UDP is mapped to ports below the random ones of RTP, so that no port is mapped to itself.
    nat_network();

    // These UDP ports lead in, and keep their numbers on the way out.
    void forward_ports(uint16_t first, uint16_t last) const;

    // Starts a server outside, and returns once it listens at "address:port".
    void start_server(std::optional<process>& server, const std::vector<std::string>& command,
                      const std::string& listening) const;
    // coturn, at server_host.
    void start_stun_server(std::optional<process>& server) const;
    // At server_host, for the login "user" with the password "secret".
    void start_dante(std::optional<process>& server) const;

    network_namespace gateway;
    network_namespace outside;
};

} // namespace gw::test
