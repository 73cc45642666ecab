#include "tests/system/support/capture.h"

#include "platform/root.h"
#include "tests/support/network.h"

#include <gmock/gmock.h>

namespace gw::test {

checked_capture::checked_capture() : file_{platform::host_path("/tmp/loopback.pcapng")}
{
    if (!has_private_network())
        return;
    dumpcap_.emplace(
        std::vector<std::string>{"dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", file_});
    EXPECT_TRUE(dumpcap_->wait_for_output("File: "));
}

checked_capture::~checked_capture()
{
    using namespace testing;
    if (!dumpcap_)
        return;
    dumpcap_->stop(SIGTERM);
    // One line for each packet: its protocols, and the groups of tshark's findings about it.
    const std::string packets =
        run({"tshark", "-n", "-r", file_, "-Y", "sip || rtp || rtcp", "-T", "fields", "-e",
             "frame.protocols", "-e", "_ws.malformed", "-e", "_ws.expert.message"});
    EXPECT_THAT(packets, AllOf(HasSubstr(":sip"), HasSubstr(":sdp"), HasSubstr(":rtp")));
    EXPECT_THAT(packets, Not(ContainsRegex("[Mm]alformed|Invalid")));
}

} // namespace gw::test
