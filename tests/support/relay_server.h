// A relay server for tests: SOCKS5 with the QRN login, keepalives, channel ids, bind-ext1 and UDP
// over TCP. It shares no wire code with the clients that it checks.
//
// In process, call serve() whenever the client may be waiting (manual_clock::on_wait). For a client
// in another process, call serve_in_background() once. Sockets are made in the network namespace of
// the thread that calls either.
#pragma once

#include "common/inet.h"
#include "platform/unique_fd.h"

#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace gw::test {

class relay_server {
public:
    struct behaviour {
        std::string user = "user";
        std::string password = "secret";
        std::vector<uint8_t> methods = {0xdb, 2}; // the first that the client offers; 0 always fits
        uint8_t reply_code = 0;
        bool acks_tcp_keepalives = true;
        bool acks_udp_keepalives = true;
        bool silent = false;           // accepts connections, and never answers
        bool withholds_extras = false; // the port and channel id that follow a reply
    };

    // What one client has done. It stays in the list after the client has gone.
    struct visit {
        std::string handshake; // every byte of it
        uint8_t method = 0xff;
        uint8_t xor_key = 0;
        uint8_t command = 0; // set once it has been granted
        uint32_t channel_id = 0;
        // The port that the client asked for; a port of the server's choice for port 0 (bind-ext1),
        // and when that port is taken, as it is by a client in the same network namespace.
        sockaddr_in public_address{};
        std::string last_datagram; // or frame, as it came from the client
        int tcp_keepalives = 0;    // requests from the client
        int udp_keepalives = 0;
        int acks = 0;    // from the client, on either path
        int streams = 0; // UDP-over-TCP connections opened so far
        bool open = true;
    };

    // Listens at once. Port 0 takes any.
    explicit relay_server(const sockaddr_in& address = make_address(INADDR_LOOPBACK, 0));
    ~relay_server();

    // Change it before serve_in_background, or between calls of serve.
    behaviour rules;

    const sockaddr_in& address() const { return address_; }

    // Does all that can be done without waiting. True when there was anything.
    bool serve();
    void serve_in_background();

    // Closes every socket, like a crash; start listens again at the same address.
    void stop();
    void start();

    std::vector<visit> visits() const;
    // How many clients hold a granted command now.
    size_t established() const;

    // To every established client, as they stand.
    void send_over_udp(const std::string& datagram);
    void send_over_control(const std::string& bytes);
    void send_over_stream(const std::string& bytes); // its first UDP-over-TCP connection
    // The association lives on.
    void close_control_connections();

    static const std::string keepalive_request;
    static const std::string keepalive_ack;

private:
    struct client;

    sockaddr_in address_;
    unique_fd listener_;
    std::list<client> clients_;
    mutable std::mutex mutex_;
    std::jthread thread_;
};

} // namespace gw::test
