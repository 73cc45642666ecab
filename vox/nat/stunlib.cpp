#include "vox/nat/stunlib.h"

#include "common/inet.h"

#include <cstdio>
#include <cstring>

#define STUN_FAILURE() failure(__func__, __LINE__)

namespace gw::vox {
namespace {

// More than a burst of retries, so that the answer to the first still counts.
constexpr size_t max_open_requests = 16;
constexpr int normal_ttl = 255;

using message_buffer = std::array<uint8_t, stun_max_message>;

int failure(const char* function, int line)
{
    std::fprintf(stderr, "%s:%s():%d : %s\n", "stunlib", function, line, std::strerror(errno));
    return -1;
}

int send_request(int socket, const StunMsg& request, const StunText& password,
                 const sockaddr_in& server)
{
    message_buffer buffer;
    const size_t length = stunEncodeMessage(request, buffer, password, true);
    std::printf("About to send msg of len %d to ", static_cast<int>(length));
    printaddr(server);
    return sendmessage(socket, byte_view{buffer}.first(length), server);
}

// A message that fills the buffer may have been cut.
int receive(int socket, message_buffer& buffer, sockaddr_in& sender)
{
    socklen_t size = sizeof sender;
    const ssize_t length =
        recvfrom(socket, buffer.data(), buffer.size(), 0, as_sockaddr(sender), &size);
    if (length < 0)
        return STUN_FAILURE();
    if (static_cast<size_t>(length) == buffer.size()) {
        errno = EMSGSIZE;
        return STUN_FAILURE();
    }
    return static_cast<int>(length);
}

int set_ttl(int socket, int ttl)
{
    return setsockopt(socket, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) < 0 ? STUN_FAILURE() : 0;
}

// The causes that a reader of the log is to tell apart each have a line of their own.

int connect_failure(const char* function)
{
    switch (errno) {
    case ENETUNREACH:
        return failure(function, __LINE__);
    case EISCONN:
        return failure(function, __LINE__);
    case ECONNREFUSED:
        return failure(function, __LINE__);
    default:
        return failure(function, __LINE__);
    }
}

int send_failure(const char* function)
{
    switch (errno) {
    case EAFNOSUPPORT:
        return failure(function, __LINE__);
    case ECONNREFUSED:
        return failure(function, __LINE__);
    case EHOSTDOWN:
        return failure(function, __LINE__);
    case EHOSTUNREACH:
        return failure(function, __LINE__);
    default:
        return failure(function, __LINE__);
    }
}

} // namespace

void stun_handler_init(stun_handler& handler)
{
    handler = {};
}

stun_handler& set_udp_socket(stun_handler& handler, unique_fd socket)
{
    handler.udp_socket = std::move(socket);
    return handler;
}

stun_handler& set_tcp_socket(stun_handler& handler, unique_fd socket)
{
    handler.tcp_socket = std::move(socket);
    return handler;
}

stun_handler& set_nat_num(stun_handler& handler, int count)
{
    handler.nat_count = count;
    return handler;
}

void set_stun_servaddr(stun_handler& handler, const sockaddr_in& server)
{
    handler.server = server;
}

sockaddr_in stun_getNatAddress(const stun_handler& handler)
{
    return handler.mapped;
}

int send_bindingreq(stun_handler& handler)
{
    unique_fd& udp = handler.udp_socket;
    if (!udp) {
        const sockaddr_in any = make_address(INADDR_ANY, 0);
        udp.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!udp || bind(udp.get(), as_sockaddr(any), sizeof any) < 0)
            return STUN_FAILURE();
    }

    StunMsg request;
    stunBuildReqSimple(request, handler.short_term_username, false, false, 0);
    if (handler.open_requests.size() == max_open_requests)
        handler.open_requests.erase(handler.open_requests.begin());
    handler.open_requests.push_back(request.header.id);
    return send_request(udp.get(), request, handler.short_term_password, handler.server);
}

int recv_bindingresp(stun_handler& handler)
{
    message_buffer buffer;
    sockaddr_in sender{};
    const int length = receive(handler.udp_socket.get(), buffer, sender);
    if (length < 0)
        return -1;
    return stun_take_response(handler, sender, byte_view{buffer}.first(length), true) ? length : 0;
}

bool stun_take_response(stun_handler& handler, const sockaddr_in& sender, byte_view datagram,
                        bool verbose)
{
    StunMsg response;
    if (!same_endpoint(sender, handler.server) || !stunParseMessage(datagram, response, verbose))
        return false;
    const auto mapped = stun_mapped_address(response, response.header.id);
    if (!mapped || std::erase(handler.open_requests, response.header.id) == 0)
        return false;
    handler.mapped = *mapped;
    return true;
}

int send_shsreq(stun_handler& handler)
{
    unique_fd& tcp = handler.tcp_socket;
    if (!tcp)
        tcp.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!tcp)
        return STUN_FAILURE();
    if (connect(tcp.get(), as_sockaddr(handler.server), sizeof handler.server) < 0)
        return connect_failure(__func__);

    StunMsg request{.header = {.type = stun_type::shared_secret_request, .id = stun_random_id()}};
    if (handler.username.sizeValue() > 0)
        request.username = handler.username;
    return send_request(tcp.get(), request, handler.password, handler.server);
}

int recv_shsresp(stun_handler& handler)
{
    message_buffer buffer;
    sockaddr_in sender{};
    const int length = receive(handler.tcp_socket.get(), buffer, sender);
    if (length < 0)
        return -1;
    StunMsg response;
    if (!stunParseMessage(byte_view{buffer}.first(length), response, true) ||
        response.header.type != stun_type::shared_secret_response)
        return 0;
    handler.short_term_username = response.username.value_or(StunText{});
    handler.short_term_password = response.password.value_or(StunText{});
    return length;
}

int stun_trysend(int socket, int hop, const sockaddr_in& address, int count)
{
    if (set_ttl(socket, hop + 1) < 0)
        return -1;
    int sent = 0;
    for (; count > 0 && sent >= 0; --count) {
        std::fprintf(stderr, " send try(ttl=%d) to %s:%d \n", hop + 1,
                     host_text(address.sin_addr).c_str(), port_of(address));
        sent = sendmessage(socket, bytes_of("ha"), address);
    }
    set_ttl(socket, normal_ttl);
    return sent < 0 ? -1 : 0;
}

int sendmessage(int socket, byte_view data, const sockaddr_in& address)
{
    for (byte_view rest = data; !rest.empty();) {
        const ssize_t sent = sendto(socket, rest.data(), rest.size(), MSG_NOSIGNAL,
                                    as_sockaddr(address), sizeof address);
        if (sent < 0)
            return send_failure(__func__);
        rest = rest.subspan(static_cast<size_t>(sent));
    }
    return static_cast<int>(data.size());
}

void printaddr(const sockaddr_in& address)
{
    std::printf("%s \n", host_text(address.sin_addr).c_str());
}

} // namespace gw::vox
