#include "tests/support/relay_server.h"

#include <md5.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gw::test {
namespace {

using namespace std::string_literals;

constexpr size_t header_size = 10;

uint8_t byte_at(const std::string& bytes, size_t index)
{
    return index < bytes.size() ? static_cast<uint8_t>(bytes[index]) : 0;
}

std::string big_endian(size_t value, int width)
{
    std::string bytes;
    while (width-- > 0)
        bytes += static_cast<char>(value >> 8 * width);
    return bytes;
}

std::string wire_address(const sockaddr_in& address)
{
    return big_endian(host_of(address), 4) + big_endian(port_of(address), 2);
}

// The last six bytes of a header.
sockaddr_in address_in(const std::string& header)
{
    sockaddr_in address{.sin_family = AF_INET};
    std::memcpy(&address.sin_addr, &header[4], 4);
    std::memcpy(&address.sin_port, &header[8], 2);
    return address;
}

std::string xored(std::string bytes, uint8_t key)
{
    for (char& c : bytes)
        c = static_cast<char>(c ^ key);
    return bytes;
}

std::string digest_of(const std::string& text)
{
    MD5_CTX context;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    MD5Final(digest, &context);
    return {std::begin(digest), std::end(digest)};
}

// Stream sockets listen. The address gets the port that was bound.
unique_fd open_socket(int type, sockaddr_in& address)
{
    unique_fd fd{socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    const int on = 1;
    socklen_t size = sizeof address;
    if (type == SOCK_STREAM) {
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (bind(fd.get(), as_sockaddr(address), size) < 0 ||
        (type == SOCK_STREAM && listen(fd.get(), SOMAXCONN) < 0))
        return {};
    getsockname(fd.get(), as_sockaddr(address), &size);
    return fd;
}

unique_fd accept_from(const unique_fd& listener, sockaddr_in* peer = nullptr)
{
    socklen_t size = sizeof(sockaddr_in);
    return unique_fd{listener ? accept4(listener.get(), peer ? as_sockaddr(*peer) : nullptr,
                                        peer ? &size : nullptr, SOCK_CLOEXEC)
                              : -1};
}

std::optional<std::string> receive(const unique_fd& fd, sockaddr_in& sender)
{
    char buffer[65536];
    socklen_t size = sizeof sender;
    const ssize_t n =
        fd ? recvfrom(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT, as_sockaddr(sender), &size)
           : -1;
    return n < 0 ? std::nullopt : std::optional{std::string(buffer, static_cast<size_t>(n))};
}

void send_to(const unique_fd& fd, const std::string& datagram, const sockaddr_in& to)
{
    sendto(fd.get(), datagram.data(), datagram.size(), 0, as_sockaddr(to), sizeof to);
}

struct connection {
    unique_fd fd;
    std::string input;
    bool opened = false; // a UDP-over-TCP connection has named its channel

    // True when bytes came, or the end.
    bool read()
    {
        sockaddr_in unused;
        const std::optional<std::string> bytes = receive(fd, unused);
        if (!fd || (!bytes && errno == EAGAIN))
            return false;
        if (bytes && !bytes->empty())
            input += *bytes;
        else
            fd.reset();
        return true;
    }

    // Empty until that many have come.
    std::string take(size_t count)
    {
        std::string bytes = input.size() < count ? "" : input.substr(0, count);
        input.erase(0, bytes.size());
        return bytes;
    }

    void write(const std::string& bytes) const
    {
        send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
};

} // namespace

const std::string relay_server::keepalive_request = "\xdb\0\0\1\0\0\0\0\0\0"s;
const std::string relay_server::keepalive_ack = "\xdb\1\0\1\0\0\0\0\0\0"s;

struct relay_server::client {
    enum class phase { greeting, login, request, granted, piping };

    const relay_server& server;
    connection control;
    visit seen;
    phase step = phase::greeting;
    unique_fd inner;    // UDP, toward the client
    unique_fd outer;    // UDP, toward its peers
    unique_fd listener; // for UDP-over-TCP connections, or for the peer of a BIND
    sockaddr_in client_address{};
    std::list<connection> streams;
    connection peer; // of a TCP relay

    void end()
    {
        seen.open = false;
        for (unique_fd* fd : {&control.fd, &inner, &outer, &listener, &peer.fd})
            fd->reset();
        streams.clear();
    }

    bool serve()
    {
        bool busy = control.read();
        if (busy && !control.fd)
            end();
        while (control.fd && !server.rules.silent && serve_control())
            busy = true;
        return busy || (seen.open && (serve_inner() || serve_outer() || serve_listener() ||
                                      serve_streams() || serve_peer()));
    }

    bool serve_control()
    {
        const std::string& in = control.input;
        const size_t first = byte_at(in, 1); // the number of methods, or the name's length
        size_t size = header_size;
        if (step == phase::greeting)
            size = 2 + first;
        else if (step == phase::login)
            size = 2 + first + (seen.method == 0xdb ? 20 : 1 + byte_at(in, 2 + first));
        else if (step == phase::piping)
            size = in.size();

        const std::string message = control.take(size);
        if (message.empty())
            return false;
        if (step < phase::granted)
            seen.handshake += message;
        if (step == phase::greeting)
            greet(message.substr(2));
        else if (step == phase::login)
            log_in(message.substr(2, first), message.substr(2 + first));
        else if (step == phase::request)
            grant(byte_at(message, 1), address_in(message));
        else if (step == phase::piping)
            peer.write(xored(message, seen.xor_key));
        else if (wants_ack(message, seen.tcp_keepalives) && server.rules.acks_tcp_keepalives)
            control.write(keepalive_ack);
        return true;
    }

    bool wants_ack(const std::string& message, int& requests)
    {
        seen.acks += message == keepalive_ack;
        requests += message == keepalive_request;
        return message == keepalive_request;
    }

    void greet(const std::string& offered)
    {
        const auto& methods = server.rules.methods;
        const auto chosen = std::find_if(methods.begin(), methods.end(), [&](uint8_t method) {
            return method == 0 || offered.find(static_cast<char>(method)) != offered.npos;
        });
        seen.method = chosen == methods.end() ? 0xff : *chosen;
        control.write("\5" + big_endian(seen.method, 1));
        step = seen.method == 0 ? phase::request : phase::login;
    }

    void log_in(const std::string& user, const std::string& proof)
    {
        const std::string& password = server.rules.password;
        std::string expected = big_endian(password.size(), 1) + password;
        if (seen.method == 0xdb) {
            expected = proof.substr(0, 4) + digest_of(user + proof.substr(0, 4) + password);
            seen.xor_key = byte_at(proof, 3);
        }
        const bool good = user == server.rules.user && proof == expected;
        control.write(good ? "\1\0"s : "\1\1"s);
        step = phase::request;
        if (!good)
            end();
    }

    void reply(uint8_t code, const sockaddr_in& bound, const std::string& extras = "") const
    {
        control.write("\5" + big_endian(code, 1) + "\0\1"s + wire_address(bound) + extras);
    }

    sockaddr_in any_port() const { return make_address(server.address_.sin_addr, 0); }

    unique_fd open_public(int type, uint16_t port)
    {
        seen.public_address = make_address(server.address_.sin_addr, port);
        unique_fd fd = open_socket(type, seen.public_address);
        return fd ? std::move(fd) : open_socket(type, seen.public_address = any_port());
    }

    void grant(uint8_t command, const sockaddr_in& address)
    {
        step = phase::granted;
        if (server.rules.reply_code != 0)
            return reply(server.rules.reply_code, {});
        seen.command = command;
        if (command >= 3)
            return associate(port_of(address));
        if (command == 2) {
            listener = open_public(SOCK_STREAM, port_of(address));
            return reply(0, seen.public_address);
        }
        peer.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        reply(connect(peer.fd.get(), as_sockaddr(address), sizeof address) == 0 ? 0 : 5, address);
        step = phase::piping;
    }

    void associate(uint16_t port)
    {
        sockaddr_in bound;
        do {
            inner = open_socket(SOCK_DGRAM, bound = any_port());
        } while (seen.command == 5 && inner && !(listener = open_socket(SOCK_STREAM, bound)));
        outer = open_public(SOCK_DGRAM, port);

        std::string extras = port == 0 ? big_endian(port_of(seen.public_address), 2) : "";
        if (seen.command > 3) {
            seen.channel_id = 0x7c000002 | port_of(bound) << 8;
            extras += big_endian(seen.channel_id, 4);
        }
        reply(0, bound, server.rules.withholds_extras ? "" : extras);
    }

    bool serve_inner()
    {
        const std::optional<std::string> datagram = receive(inner, client_address);
        if (!datagram)
            return false;
        if (wants_ack(*datagram, seen.udp_keepalives) && server.rules.acks_udp_keepalives)
            send_to(inner, keepalive_ack, client_address);
        // Clients differ in the two low bits of a channel id: its own, or the address type.
        if (datagram->size() >= header_size &&
            (datagram->starts_with(big_endian((seen.channel_id & ~3U) | 1, 4)) ||
             (seen.command > 3 && datagram->starts_with(big_endian(seen.channel_id, 4)))))
            forward(*datagram, seen.xor_key);
        return true;
    }

    void forward(const std::string& datagram, uint8_t key)
    {
        seen.last_datagram = datagram;
        send_to(outer, xored(datagram.substr(header_size), key), address_in(datagram));
    }

    bool serve_outer()
    {
        sockaddr_in sender;
        const std::optional<std::string> payload = receive(outer, sender);
        if (!payload)
            return false;
        const std::string rest = "\0\1"s + wire_address(sender) + xored(*payload, seen.xor_key);
        if (streams.empty())
            send_to(inner, "\0\0"s + rest, client_address);
        else
            streams.front().write(big_endian(2 + rest.size(), 2) + rest);
        return true;
    }

    bool serve_listener()
    {
        sockaddr_in caller;
        unique_fd accepted = accept_from(listener, &caller);
        if (!accepted)
            return false;
        if (seen.command == 5) {
            streams.push_back({std::move(accepted)});
            return true;
        }
        listener.reset();
        peer.fd = std::move(accepted);
        reply(0, caller);
        step = phase::piping;
        return true;
    }

    bool serve_streams()
    {
        bool busy = false;
        for (connection& stream : streams) {
            busy |= stream.read();
            if (!stream.opened && stream.input.size() >= 6) {
                stream.opened = stream.take(6) == "\xdb\0"s + big_endian(seen.channel_id, 4);
                seen.streams += stream.opened;
            }
            while (stream.opened) {
                const size_t size = byte_at(stream.input, 0) << 8 | byte_at(stream.input, 1);
                const std::string frame = stream.take(std::max(size, header_size));
                if (frame.empty())
                    break;
                forward(frame, 0);
            }
        }
        streams.remove_if([](const connection& stream) { return !stream.fd; });
        return busy;
    }

    bool serve_peer()
    {
        if (!peer.read())
            return false;
        control.write(xored(peer.take(peer.input.size()), seen.xor_key));
        if (!peer.fd)
            end();
        return true;
    }

    void add_watches(std::vector<pollfd>& watches) const
    {
        for (const unique_fd* fd : {&control.fd, &inner, &outer, &listener, &peer.fd}) {
            if (*fd)
                watches.push_back({fd->get(), POLLIN});
        }
        for (const connection& stream : streams)
            watches.push_back({stream.fd.get(), POLLIN});
    }

    bool established() const { return seen.open && seen.command != 0; }
};

relay_server::relay_server(const sockaddr_in& address) : address_{address}
{
    start();
}

relay_server::~relay_server() = default;

bool relay_server::serve()
{
    const std::lock_guard lock{mutex_};
    for (bool served = false;; served = true) {
        bool busy = false;
        while (unique_fd accepted = accept_from(listener_))
            clients_.push_back({*this, {std::move(accepted)}});
        for (client& c : clients_)
            busy |= c.serve();
        if (!busy)
            return served;
    }
}

void relay_server::serve_in_background()
{
    thread_ = std::jthread{[this](const std::stop_token& token) {
        while (!token.stop_requested()) {
            serve();
            std::unique_lock lock{mutex_};
            std::vector<pollfd> watches{{listener_.get(), POLLIN}};
            for (const client& c : clients_)
                c.add_watches(watches);
            lock.unlock();
            poll(watches.data(), watches.size(), 10);
        }
    }};
}

void relay_server::stop()
{
    const std::lock_guard lock{mutex_};
    // Closing alone would leave it listening for as long as the background thread polls it.
    shutdown(listener_.get(), SHUT_RDWR);
    listener_.reset();
    for (client& c : clients_)
        c.end();
}

void relay_server::start()
{
    const std::lock_guard lock{mutex_};
    listener_ = open_socket(SOCK_STREAM, address_);
    if (!listener_) {
        std::perror("relay_server");
        std::abort();
    }
}

std::vector<relay_server::visit> relay_server::visits() const
{
    const std::lock_guard lock{mutex_};
    std::vector<visit> all;
    for (const client& c : clients_)
        all.push_back(c.seen);
    return all;
}

size_t relay_server::established() const
{
    const std::lock_guard lock{mutex_};
    return std::count_if(clients_.begin(), clients_.end(),
                         [](const client& c) { return c.established(); });
}

void relay_server::send_over_udp(const std::string& datagram)
{
    const std::lock_guard lock{mutex_};
    for (const client& c : clients_) {
        if (c.established())
            send_to(c.inner, datagram, c.client_address);
    }
}

void relay_server::send_over_control(const std::string& bytes)
{
    const std::lock_guard lock{mutex_};
    for (const client& c : clients_) {
        if (c.established())
            c.control.write(bytes);
    }
}

void relay_server::send_over_stream(const std::string& bytes)
{
    const std::lock_guard lock{mutex_};
    for (const client& c : clients_) {
        if (!c.streams.empty())
            c.streams.front().write(bytes);
    }
}

void relay_server::close_control_connections()
{
    const std::lock_guard lock{mutex_};
    for (client& c : clients_)
        c.control.fd.reset();
}

} // namespace gw::test
