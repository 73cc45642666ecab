// vox's options, and peers that answer it from the test's own thread.
#pragma once

#include "common/stun.h"
#include "tests/framework/loop_driver.h"
#include "tests/support/hex.h"
#include "tests/support/network.h"
#include "tests/support/relay_server.h"
#include "vox/options.h"

#include <gtest/gtest.h>

namespace gw::test {

inline void set_vox_options(const std::vector<std::string>& options)
{
    std::vector<const char*> argv{"vox"};
    for (const std::string& option : options)
        argv.push_back(option.c_str());
    ASSERT_EQ(
        app_load_options(static_cast<int>(argv.size()), argv.data(), vox::option_table(), "vox"),
        0);
}

inline std::string wire(const std::string& digits)
{
    return std::string{text_of(hex(digits))};
}

inline std::string address_digits(const sockaddr_in& address)
{
    return format("%08x%04x", host_of(address), port_of(address));
}

// A host that the transports do not take for this one.
inline sockaddr_in other_host(uint16_t port = 0)
{
    return make_address(0x7f000002, port);
}

// 32 bytes that map the request's sender to 192.0.2.7 and `port`.
inline std::string binding_response(const std::string& request, uint16_t port)
{
    return wire("0101 000c") + request.substr(4, 16) +
           wire(format("0001 0008 0001 %04x c0000207", port));
}

// vox's loop and a relay server, taking turns on the manual clock.
struct relay_fixture : testing::Test {
    relay_fixture()
    {
        clock.on_wait = [this] { server.serve(); };
    }

    void use_server(std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--relay-server=" + endpoint_text(server.address()),
                                       "--relay-username=user", "--relay-password=secret"});
        set_vox_options(options);
    }

    void exchange()
    {
        do {
            ASSERT_TRUE(settle());
        } while (server.serve());
    }

    // The clock stands still meanwhile.
    template <typename Condition>
    bool until(Condition holds)
    {
        return eventually([&] { return exchange(), holds(); });
    }

    void pass(std::chrono::seconds time)
    {
        for (exchange(); time > 0s; time -= 1s) {
            clock.advance(1s);
            exchange();
        }
    }

    std::string next_at(udp_peer& receiver)
    {
        std::optional<std::string> datagram;
        until([&] { return (datagram = receiver.receive()).has_value(); });
        return datagram.value_or("nothing");
    }

    manual_clock clock;
    relay_server server;
    udp_peer peer{other_host()};
};

} // namespace gw::test
