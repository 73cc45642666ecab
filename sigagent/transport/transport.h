// The path of SIP datagrams between the socket and the stack, and the two lists that answer
// retransmissions outside any transaction.
#pragma once

#include "common/stun.h"
#include "sigagent/runtime/address.h"
#include "sigagent/runtime/ksock.h"
#include "sigagent/sipstack/osip.h"
#include "sigagent/transport/scrambler.h"
#include "sigagent/transport/spam.h"

namespace gw::sigagent {

struct app;
struct phone;

// A 2xx or 180 to an INVITE, repeated until its ACK or CANCEL.
struct resend_msg : kobject {
    static constexpr char type[] = "resend_msg";
    explicit resend_msg(kobject* owner) : kobject{type, owner} {}
    ~resend_msg();

    message_ptr message;
    host_port to;
    monotonic_time deadline;
};

// A sent ACK or a received INVITE, kept so that the far end's repeats are recognised.
struct rerecv_msg : kobject {
    static constexpr char type[] = "rerecv_msg";
    explicit rerecv_msg(kobject* owner) : kobject{type, owner} {}

    message_ptr message;
    host_port to; // of an ACK
    monotonic_time deadline;
};

struct transport_state {
    sip_scrambler scrambler;
    spam_pattern gt_regex;
    std::vector<stun_id> stun_requests; // the latest that are not yet answered
    bool g_stun_ok = false;
};

// The callbacks of the SIP socket.
int transport_send(app& agent, ksock& sock);
int transport_recv(app& agent, ksock& sock);
int transport_error(app& agent, ksock& sock);

// Queues a datagram on the SIP socket; a host name is resolved first.
int msg_send(app& agent, std::string_view datagram, const host_port& to);

// Logs a SIP message without its secrets, and queues it.
int transport_send_message(app& agent, std::string_view text, const host_port& to);

// Sends a Binding Request from the SIP socket. Only an answer to such a request is believed.
int transport_send_stun_request(phone& ua, const host_port& server);

// 0 when the datagram is the answer to one of those requests, and so is consumed.
int transport_stun_filter(app& agent, byte_view datagram);

// Keeps a copy of a 2xx or 180 that was just sent, and starts repeating it.
void transport_keep_response(phone& ua, const osip_message_t& response, const host_port& to);

// Keeps a copy of a received INVITE for 10 s.
void transport_keep_invite(phone& ua, const osip_message_t& invite);

// Sends the ACK of a 2xx, and keeps it for 10 s.
void transport_send_ack(phone& ua, message_ptr ack, const host_port& to);

// Each sees every received message, and gives non-zero for one that is to go no further.
int transport_resend_filter(app& agent, const osip_message_t& message);
int transport_rerecv_filter(app& agent, osip_message_t& message);

} // namespace gw::sigagent
