// Finding the outside address of the NAT gateway that this host sits behind. Every call blocks, for
// seconds when nothing answers, so this is for start-up.
#pragma once

#include "common/inet.h"
#include "platform/clock.h"

namespace gw {
inline namespace framework {

// The store's echo server, for when the environment has neither ECHOSVR_ADDR nor GKADDR.
inline constexpr char echo_server_setting[] = "ECHO_SERVER";

// Asks the echo server, and failing that probes toward `destination`.
std::optional<sockaddr_in> detect_gateway_addr(const sockaddr_in& destination);

// The address and port that the echo server saw. An answer is kept for a minute.
std::optional<sockaddr_in> echo_gateway_addr();

// Finds a router beyond the gateway, and pings it with the record-route option: the gateway writes
// its outside address into that. Needs the right to open raw sockets. GATE_METRIC is the number of
// routers before the gateway, and GATE_TIMEOUT the milliseconds for each step.
std::optional<sockaddr_in> trace_gateway_addr(const sockaddr_in& destination);

enum class probe_result {
    found = 0,
    no_udp_socket = 1,
    cannot_bind = 2,
    cannot_set_ttl = 3,
    cannot_send_probe = 4,
    no_raw_socket = 5,
    cannot_record_route = 6,
    cannot_send_ping = 7,
    cannot_receive = 8,
    no_answer = 20,
};

// `first_step` is the gateway's place on the route, from 1.
probe_result get_gate_addr(in_addr destination, int first_step, std::chrono::milliseconds timeout,
                           in_addr& address);

// Its halves: the router that follows the one at `step`, and the address at `position` of the route
// to that hop. Each takes the time that it spent off the budget.
probe_result get_outside_addr(in_addr destination, int step, std::chrono::microseconds& budget,
                              in_addr& hop);
probe_result get_gate_addr_ex(in_addr hop, int position, std::chrono::microseconds& budget,
                              in_addr& address);

// Never below zero.
void timeval_sub(std::chrono::microseconds& a, std::chrono::microseconds b);
// Dividing by zero changes nothing.
void timeval_div(std::chrono::microseconds& a, int n);

} // namespace framework
} // namespace gw
