// One talker's packets on their way through a forwarder to its listeners, and what they cost.
#pragma once

#include "bench/child.h"

namespace gw::bench {

class rtp_road {
public:
    // Returns once packets get through to every listener.
    rtp_road(const child& forwarder, const udp_peer& talker, const sockaddr_in& entry,
             std::vector<udp_peer*> listeners);

    // Sends a few hundred packets, each when the forwarder has gone back to sleep.
    void measure_round();

    // From sending a packet until the last listener has it: the median of all packets.
    micros delay() const { return median(delays_); }
    // The forwarder's, for one packet: the median of the rounds.
    micros cpu() const { return median(costs_); }

private:
    std::optional<micros> pass_packet(std::chrono::milliseconds limit);

    const child& forwarder_;
    const udp_peer& talker_;
    sockaddr_in entry_;
    std::vector<udp_peer*> listeners_;
    std::vector<micros> delays_;
    std::vector<micros> costs_;
};

} // namespace gw::bench
