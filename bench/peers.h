// What the gateway is measured against. Each logs at its default level.
#pragma once

#include "bench/child.h"

namespace gw::bench {

// Answers the number 200 by itself, with as little as that takes: one codec, and no sound device.
struct baresip {
    baresip();

    const sockaddr_in sip_address = loopback(test::free_port());
    std::optional<child> program;
};

// Forwards in user space.
class rtpengine {
public:
    rtpengine();

    // Sets up a call between the two. Returns where the talker is to send.
    sockaddr_in join(const udp_peer& talker, const udp_peer& listener);

    std::optional<child> program;

private:
    std::string request(const std::vector<std::string>& keys_and_values);

    const sockaddr_in control_address_ = loopback(test::free_port());
    udp_peer control_;
    int requests_ = 0;
};

// The least that forwarding can cost: a poll of one socket, a receive and a send.
struct bare_relay {
    explicit bare_relay(const udp_peer& listener);

    const sockaddr_in address = loopback(test::free_port());
    child program;
};

// The whole of that program, which is this one started with "relay" and the two ports.
[[noreturn]] void run_bare_relay(uint16_t from, uint16_t to);

} // namespace gw::bench
