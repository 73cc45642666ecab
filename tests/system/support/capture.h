// tshark as a judge of what went over the test's own loopback.
#pragma once

#include "tests/system/support/process.h"

namespace gw::test {

// Captures for as long as it lives. The test then fails unless tshark has seen SIP, SDP and RTP,
// and finds none of it malformed. Does nothing outside a private network, where the traffic is not
// ours.
class checked_capture {
public:
    checked_capture();
    ~checked_capture();

private:
    std::string file_;
    std::optional<process> dumpcap_;
};

} // namespace gw::test
