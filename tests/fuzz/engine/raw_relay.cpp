#include "tests/fuzz/engine/raw_relay.h"

#include <netinet/tcp.h>

namespace gw::fuzz {

raw_relay::tcp_port::tcp_port(uint16_t port)
    : listener{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)}
{
    // Connections inherit these. They end with a reset, or TIME_WAIT would use up the ports.
    const int on = 1;
    const linger reset{.l_onoff = 1};
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(listener.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::setsockopt(listener.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in address = test::loopback(port);
    require(::bind(listener.get(), as_sockaddr(address), sizeof address) == 0 &&
                ::listen(listener.get(), SOMAXCONN) == 0,
            "the relay's ports are free");
}

bool raw_relay::tcp_port::serve()
{
    bool any = false;
    while (unique_fd client{::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK)}) {
        connections.push_back(std::move(client));
        ++accepted;
    }
    std::erase_if(connections, [&](const unique_fd& connection) {
        char discarded[4096];
        const ssize_t length = ::read(connection.get(), discarded, sizeof discarded);
        any |= length > 0;
        return length == 0 || (length < 0 && errno != EAGAIN);
    });
    return any;
}

void raw_relay::tcp_port::send(std::string_view bytes) const
{
    for (const unique_fd& connection : connections)
        ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool raw_relay::serve()
{
    bool any = control_.serve();
    any |= streams_.serve();
    for (; udp_.receive(); any = true)
        udp_clients_[port_of(udp_.last_sender())] = udp_.last_sender();
    return any;
}

verb_table raw_relay::verbs(const std::function<void()>& settle)
{
    verb_table table{
        {"control", [this](std::string_view bytes) { control_.send(bytes); }},
        {"stream_bytes", [this](std::string_view bytes) { streams_.send(bytes); }},
        {"close", [this](std::string_view) { control_.connections.clear(); }},
        {"close_stream", [this](std::string_view) { streams_.connections.clear(); }},
        {"udp",
         [this](std::string_view datagram) {
             for (const auto& [port, client] : udp_clients_)
                 udp_.send(client, datagram);
         }},
    };
    for (auto& [name, verb] : table) {
        verb = [this, settle, act = verb](std::string_view data) {
            serve();
            act(data);
            settle();
        };
    }
    return table;
}

} // namespace gw::fuzz
