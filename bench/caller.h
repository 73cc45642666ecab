// The SIP phone that calls the gateway and its peer alike, one call at a time.
#pragma once

#include "bench/harness.h"
#include "tests/sigagent/support/sip_text.h"

namespace gw::bench {

// Repeats no request: on loopback, one that goes unanswered is a fault, and fails the run.
class caller {
public:
    explicit caller(const sockaddr_in& callee) : callee_{callee} {}

    // Sets up an A-law call. Returns the time from sending the INVITE to having its 200 OK.
    micros call();
    void take_floor();
    void hang_up();

    // Where the callee takes this call's RTP.
    sockaddr_in remote_media() const;

    udp_peer media{loopback(test::free_port())};

private:
    std::string compose(const char* method, const test::sip_extras& extras = {});
    test::sip_text transact(const std::string& request);

    sockaddr_in callee_;
    udp_peer signalling_;
    int calls_ = 0;
    int cseq_ = 0;
    test::sip_text answer_; // none outside a call
};

// Where a description asks for its audio, on loopback.
sockaddr_in audio_address(std::string_view sdp);

} // namespace gw::bench
