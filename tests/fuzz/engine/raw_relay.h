// The sockets of a relay server that knows no protocol, and says only what a script tells it to.
#pragma once

#include "tests/fuzz/engine/script.h"
#include "tests/support/network.h"

namespace gw::fuzz {

class raw_relay {
public:
    static constexpr uint16_t control_port = 1080;
    // For datagrams and for UDP over TCP: {0439} in a reply.
    static constexpr uint16_t data_port = 1081;

    // Accepts, and throws away what the clients have sent. True when there was anything.
    bool serve();
    void send_control(std::string_view bytes) const { control_.send(bytes); }
    int visits() const { return control_.accepted; }

    // "control", "stream_bytes" and "udp" send their data to every client, and "close" and
    // "close_stream" end the connections. Each calls `settle` afterwards.
    verb_table verbs(const std::function<void()>& settle);

private:
    struct tcp_port {
        explicit tcp_port(uint16_t port);
        bool serve();
        void send(std::string_view bytes) const;

        unique_fd listener;
        std::vector<unique_fd> connections;
        int accepted = 0;
    };

    tcp_port control_{control_port};
    tcp_port streams_{data_port};
    test::udp_peer udp_{test::loopback(data_port)};
    std::map<uint16_t, sockaddr_in> udp_clients_;
};

} // namespace gw::fuzz
