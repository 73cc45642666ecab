// The STUN client of one UDP socket (RFC 3489). Waiting and retrying are the caller's.
//
// A failed system call is written to standard error, and gives -1.
#pragma once

#include "common/stun.h"
#include "platform/unique_fd.h"

namespace gw::vox {

struct stun_handler {
    unique_fd udp_socket;
    unique_fd tcp_socket; // for the shared secret
    int nat_count = 0;
    sockaddr_in server{};
    sockaddr_in mapped{}; // family 0 until a response has come
    StunText username;
    StunText password;
    StunText short_term_username;
    StunText short_term_password;
    std::vector<stun_id> open_requests; // the latest few, oldest first
};

void stun_handler_init(stun_handler& handler);
stun_handler& set_udp_socket(stun_handler& handler, unique_fd socket);
stun_handler& set_tcp_socket(stun_handler& handler, unique_fd socket);
stun_handler& set_nat_num(stun_handler& handler, int count);
void set_stun_servaddr(stun_handler& handler, const sockaddr_in& server);
sockaddr_in stun_getNatAddress(const stun_handler& handler);

// Makes a UDP socket when the handler has none. Returns the length sent.
int send_bindingreq(stun_handler& handler);
// Reads one datagram. Returns its length when it gave the mapped address, else 0.
int recv_bindingresp(stun_handler& handler);
// Takes the mapped address, but only from the server's response to one of our requests.
bool stun_take_response(stun_handler& handler, const sockaddr_in& sender, byte_view datagram,
                        bool verbose);

// Asks over TCP for the short-term credentials that later Binding Requests carry. As above, the
// second returns the length of the message that gave them, else 0.
int send_shsreq(stun_handler& handler);
int recv_shsresp(stun_handler& handler);

// Sends `count` tiny datagrams that die after `hop` routers.
int stun_trysend(int socket, int hop, const sockaddr_in& address, int count);

int sendmessage(int socket, byte_view data, const sockaddr_in& address);
void printaddr(const sockaddr_in& address);

} // namespace gw::vox
