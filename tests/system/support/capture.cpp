#include "tests/system/support/capture.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/network.h"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

namespace gw::test {
namespace {

std::string contents(const std::string& host_path)
{
    std::ostringstream text;
    text << std::ifstream{host_path}.rdbuf();
    return text.str();
}

// The kernel hands dumpcap what it captures in blocks, and what it has not yet handed over when
// dumpcap stops is lost: the whole of a short call. A last datagram that reaches the file shows
// that everything before it is there.
void wait_until_written(const std::string& file)
{
    constexpr std::string_view last = "the end of the capture";
    udp_peer peer;
    peer.send(loopback(peer.port()), last);
    EXPECT_TRUE(eventually([&] { return contains(contents(file), last); })) << file;
}

} // namespace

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
    wait_until_written(file_);
    dumpcap_->stop(SIGTERM);
    // One line for each packet: its protocols, and the groups of tshark's findings about it. The
    // tests' ports are drawn at random, and tshark would read some of them as other protocols'
    // (12000 as LLC), so SIP is recognised by its content first.
    const std::string packets =
        run({"tshark", "-n", "-r", file_, "-o", "udp.try_heuristic_first:TRUE", "-Y",
             "sip || rtp || rtcp", "-T", "fields", "-e", "frame.protocols", "-e", "_ws.malformed",
             "-e", "_ws.expert.message"});
    EXPECT_THAT(packets, AllOf(HasSubstr(":sip"), HasSubstr(":sdp"), HasSubstr(":rtp")));
    EXPECT_THAT(packets, Not(ContainsRegex("[Mm]alformed|Invalid")));
}

} // namespace gw::test
