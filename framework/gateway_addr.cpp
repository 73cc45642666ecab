#include "framework/gateway_addr.h"

#include "common/environment.h"
#include "common/text.h"
#include "framework/log.h"
#include "framework/sockets.h"
#include "framework/util.h"
#include "platform/syscfg.h"

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <array>

namespace gw {
inline namespace framework {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::string_view echo_request = "ECHOGWADDRRQ";
constexpr std::string_view echo_answer = "ECHOGWADDRRP";
constexpr int default_echo_port = 54210;
constexpr int echo_tries = 8;
constexpr milliseconds echo_timeout = 250ms;
constexpr auto echo_lifetime = 61s;

constexpr int last_step = 8;
constexpr int probe_tries = 3;
constexpr int first_probe_port = 20000;
constexpr int default_step_ms = 3000;
constexpr size_t ip_header_size = 20;
constexpr size_t ping_size = 56;

std::optional<sockaddr_in> echo_server()
{
    std::optional<std::string> text = environment_nonempty("ECHOSVR_ADDR");
    if (!text)
        text = environment_nonempty("GKADDR");
    if (!text)
        text = getsyscfg_nonempty(echo_server_setting);
    if (!text)
        return std::nullopt;
    if (!contains(*text, ":"))
        *text += format(":%d", default_echo_port);
    const std::optional<sockaddr_in> server = sock_aton(*text);
    if (server)
        DLOG("Echo addr: %s\n", text->c_str());
    else
        DLOG("echo server address is not correct.");
    return server;
}

bool send_to(const unique_fd& socket, byte_view data, const sockaddr_in& address)
{
    return sendto(socket.get(), data.data(), data.size(), 0, as_sockaddr(address),
                  sizeof address) >= 0;
}

struct datagram {
    std::array<uint8_t, 1500> buffer;
    byte_view bytes;
    sockaddr_in sender;
};

// 1 for a datagram, 0 when none came in time, -1 on failure.
int receive(const unique_fd& socket, milliseconds timeout, datagram& received)
{
    const int ready = wait_socket(socket.get(), POLLIN, timeout);
    if (ready <= 0)
        return ready;
    socklen_t size = sizeof received.sender;
    const ssize_t length = recvfrom(socket.get(), received.buffer.data(), received.buffer.size(), 0,
                                    as_sockaddr(received.sender), &size);
    if (length < 0)
        return -1;
    received.bytes = byte_view{received.buffer}.first(length);
    return 1;
}

std::optional<sockaddr_in> ask_echo_server(const sockaddr_in& server)
{
    const unique_fd socket = udp_bind(make_address(INADDR_ANY, 0));
    for (int tries = 0; socket && tries < echo_tries; ++tries) {
        datagram answer{};
        if (!send_to(socket, bytes_of(echo_request), server) ||
            receive(socket, echo_timeout, answer) < 0) {
            LOGSYSERR();
            break;
        }
        byte_reader in{answer.bytes};
        const std::string_view word = in.text(echo_answer.size());
        const uint32_t host = in.be32();
        const uint16_t port = in.be16();
        if (in.ok() && word == echo_answer && same_endpoint(answer.sender, server))
            return make_address(host, port);
        LOGFAIL();
    }
    return std::nullopt;
}

struct ip_packet {
    uint8_t protocol;
    byte_view options;
    byte_view payload;
};

// A packet that is cut short has no payload.
ip_packet parse_ip(byte_view bytes)
{
    byte_reader in{bytes};
    const size_t header_size = std::max<size_t>(4 * (in.u8() & 0x0fU), ip_header_size);
    in.skip(8);
    const uint8_t protocol = in.u8();
    in.skip(ip_header_size - 10);
    return {protocol, in.bytes(header_size - ip_header_size), in.rest()};
}

uint16_t process_mark()
{
    return static_cast<uint16_t>(getpid());
}

uint16_t probe_source_port()
{
    return process_mark() | 0x8000;
}

uint16_t probe_port(int number)
{
    return static_cast<uint16_t>(first_probe_port + number);
}

bool is_answer_to_probe(byte_view bytes, int number)
{
    byte_reader icmp{parse_ip(bytes).payload};
    const uint8_t type = icmp.u8();
    const uint8_t code = icmp.u8();
    icmp.skip(6);
    const ip_packet quoted = parse_ip(icmp.rest());
    byte_reader udp{quoted.payload};
    return ((type == ICMP_TIME_EXCEEDED && code == ICMP_EXC_TTL) ||
            (type == ICMP_DEST_UNREACH && code == ICMP_PORT_UNREACH)) &&
           quoted.protocol == IPPROTO_UDP && udp.remaining() >= 8 &&
           udp.be16() == probe_source_port() && udp.be16() == probe_port(number);
}

std::array<uint8_t, ping_size> next_ping()
{
    static uint16_t sequence = 0;
    std::array<uint8_t, ping_size> ping{};
    byte_writer out{ping};
    out.u8(ICMP_ECHO);
    out.u8(0);
    byte_writer checksum_field{out.reserve(2)};
    out.be16(process_mark());
    out.be16(sequence++);
    checksum_field.le16(in_chksum(ping));
    return ping;
}

std::optional<in_addr> recorded_address(byte_view bytes, int position)
{
    const ip_packet packet = parse_ip(bytes);
    byte_reader icmp{packet.payload};
    const uint8_t type = icmp.u8();
    icmp.skip(3);
    if (icmp.be16() != process_mark() || !icmp.ok() || type != ICMP_ECHOREPLY)
        return std::nullopt;

    byte_reader options{packet.options};
    uint8_t option = options.u8();
    while (option == IPOPT_NOP)
        option = options.u8();
    options.skip(1);
    const int recorded = (options.u8() - IPOPT_MINOFF) / 4;
    if (option != IPOPT_RR || position < 0 || position >= recorded)
        return std::nullopt;
    options.skip(4 * static_cast<size_t>(position));
    const in_addr address{htonl(options.be32())};
    return options.ok() ? std::optional{address} : std::nullopt;
}

// Three tries share the budget. `send` and `take` get the number of the try.
template <typename Send, typename Take>
probe_result ask_three_times(const unique_fd& icmp, microseconds& budget, probe_result cannot_send,
                             Send send, Take take)
{
    for (int number = 0; number < probe_tries; ++number) {
        if (!send(number))
            return cannot_send;
        microseconds share = budget;
        timeval_div(share, probe_tries - number);
        while (share > 0us) {
            const monotonic_time start = platform::now();
            datagram packet{};
            const int result = receive(icmp, std::chrono::ceil<milliseconds>(share), packet);
            const microseconds spent = platform::now() - start;
            timeval_sub(share, spent);
            timeval_sub(budget, spent);
            if (result < 0)
                return probe_result::cannot_receive;
            if (result > 0 && take(packet, number))
                return probe_result::found;
        }
    }
    return probe_result::no_answer;
}

unique_fd icmp_socket()
{
    return unique_fd{socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)};
}

} // namespace

std::optional<sockaddr_in> detect_gateway_addr(const sockaddr_in& destination)
{
    const std::optional<sockaddr_in> echoed = echo_gateway_addr();
    return echoed ? echoed : trace_gateway_addr(destination);
}

std::optional<sockaddr_in> echo_gateway_addr()
{
    static std::optional<sockaddr_in> answer;
    static monotonic_time learned;
    if (answer && platform::now() - learned < echo_lifetime)
        return answer;
    const std::optional<sockaddr_in> server = echo_server();
    answer = server ? ask_echo_server(*server) : std::nullopt;
    learned = platform::now();
    return answer;
}

std::optional<sockaddr_in> trace_gateway_addr(const sockaddr_in& destination)
{
    if (!is_valid_addr(destination)) {
        LOGFAIL();
        return std::nullopt;
    }
    const int metric =
        std::clamp(leading_int(environment_nonempty("GATE_METRIC").value_or("")), 0, 255);
    const std::optional<std::string> timeout = environment_nonempty("GATE_TIMEOUT");
    in_addr address{};
    const probe_result result =
        get_gate_addr(destination.sin_addr, metric + 1,
                      milliseconds{timeout ? leading_int(*timeout) : default_step_ms}, address);
    if (result != probe_result::found) {
        DLOG("failed: %d", static_cast<int>(result));
        return std::nullopt;
    }
    DLOG("%s", host_text(address).c_str());
    return make_address(address, 0);
}

probe_result get_gate_addr(in_addr destination, int first_step, milliseconds timeout,
                           in_addr& address)
{
    for (int step = first_step; step <= last_step; ++step) {
        microseconds budget = timeout;
        in_addr hop{};
        const probe_result result = get_outside_addr(destination, step, budget, hop);
        if (result == probe_result::found)
            return get_gate_addr_ex(hop, first_step, budget, address);
        if (result != probe_result::no_answer)
            return result;
    }
    return probe_result::no_answer;
}

probe_result get_outside_addr(in_addr destination, int step, microseconds& budget, in_addr& hop)
{
    const unique_fd udp{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    const sockaddr_in source = make_address(INADDR_ANY, probe_source_port());
    const int ttl = step + 1;
    if (!udp)
        return probe_result::no_udp_socket;
    if (bind(udp.get(), as_sockaddr(source), sizeof source) < 0)
        return probe_result::cannot_bind;
    if (setsockopt(udp.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) < 0)
        return probe_result::cannot_set_ttl;
    const unique_fd icmp = icmp_socket();
    if (!icmp)
        return probe_result::no_raw_socket;

    const auto send_probe = [&](int number) {
        std::array<uint8_t, 4> payload;
        byte_writer{payload}.le32(static_cast<uint32_t>(number));
        return send_to(udp, payload, make_address(destination, probe_port(number)));
    };
    const auto take_hop = [&](const datagram& packet, int number) {
        if (!is_answer_to_probe(packet.bytes, number))
            return false;
        hop = packet.sender.sin_addr;
        return true;
    };
    return ask_three_times(icmp, budget, probe_result::cannot_send_probe, send_probe, take_hop);
}

probe_result get_gate_addr_ex(in_addr hop, int position, microseconds& budget, in_addr& address)
{
    const unique_fd icmp = icmp_socket();
    if (!icmp)
        return probe_result::no_raw_socket;
    const std::array<uint8_t, MAX_IPOPTLEN> options{IPOPT_NOP, IPOPT_RR, MAX_IPOPTLEN - 1,
                                                    IPOPT_MINOFF};
    if (setsockopt(icmp.get(), IPPROTO_IP, IP_OPTIONS, options.data(), options.size()) < 0)
        return probe_result::cannot_record_route;

    const auto send_ping = [&](int) { return send_to(icmp, next_ping(), make_address(hop, 0)); };
    const auto take_address = [&](const datagram& packet, int) {
        const std::optional<in_addr> recorded = recorded_address(packet.bytes, position);
        address = recorded.value_or(address);
        return recorded.has_value();
    };
    return ask_three_times(icmp, budget, probe_result::cannot_send_ping, send_ping, take_address);
}

void timeval_sub(microseconds& a, microseconds b)
{
    a = std::max(a - b, 0us);
}

void timeval_div(microseconds& a, int n)
{
    if (n != 0)
        a /= n;
}

} // namespace framework
} // namespace gw
