/*
 * Runs the telephone side of a system test: the constructor brings up the board, vox and two
 * clients of it, and binds the socket through which the test plays the line's user interface.
 * start() then launches sigagent and returns once it has registered and linked to vox. From there
 * ui() sends commands to the line, told() consumes the texts that come back on the same socket,
 * and the hears functions judge the RTP at a test's own port.
 */
#include "tests/system/sigagent/gateway.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/support/scratch_root.h"

namespace gw::test {
namespace {

constexpr int alaw_payload_type = 8;

// Called from the initializer of board_, so the wiring is configured before the board and vox
// exist; the empty list is merely what board_ is built from.
std::vector<std::string> wired_board()
{
    configure({standard_wiring()});
    return {};
}

vox_link connect_when_up(const std::string& path)
{
    // Each attempt replaces the link with a new one. After a timeout the last, unconnected link is
    // still there to return, so the test fails without an exception.
    std::optional<vox_link> link;
    EXPECT_TRUE(eventually([&] { return link.emplace(path).connected(); })) << path;
    return std::move(link.value());
}

} // namespace

gateway_test::gateway_test()
    : board_{wired_board()}, vox_{{program("vox")}}, line_unit_{connect_when_up("/tmp/.vox_cli1")},
      radio_unit_{connect_when_up("/tmp/.vox_cli4")}, ui_{::socket(AF_UNIX,
                                                                   SOCK_DGRAM | SOCK_CLOEXEC, 0)}
{
    for (const char* path : {"/etc/resolv.conf", "/etc/hosts"})
        write_file(path, "");
    radio_unit_.say({"group=0", "type=PTT", "hw=0", "codec=alaw", "opt=READ"});
    line_unit_.say({"group=0", "type=SFCLI", "codec=alaw", "protocal_sock=/tmp/vox0", "opt=WRITE"});
    // So that the agent's first attempt to link succeeds.
    EXPECT_TRUE(eventually([] { return vox_link{"/tmp/vox0"}.get_info().has_value(); }));
    const sockaddr_un own = platform::unix_address("/tmp/.qovui0");
    EXPECT_EQ(::bind(ui_.get(), as_sockaddr(own), sizeof own), 0);
}

void gateway_test::start(const std::string& server, std::vector<std::string> options)
{
    // Lives only as long as start(), which is what frees server_port afterwards.
    sip_peer registrar{make_address(server_host, sip_port_), [] {},
                       make_address(server_host, server_port)};
    // The fixed arguments go in front, so the caller's options end the command line.
    options.insert(options.begin(),
                   {program("sigagent"), "-s", server.empty() ? registrar.address() : server, "-u",
                    "200", "-l", "200", "-p", "secret", "--lport", std::to_string(sip_port_),
                    "--noalive"});
    sigagent_.emplace(options);
    if (server.empty()) {
        ASSERT_TRUE(eventually([&] { return registrar.receive(); }));
    }
    ASSERT_TRUE(told("SVRD"));
    ASSERT_TRUE(sigagent_->wait_for_output("PCMA/8000")) << "the line does not link to vox";
}

void gateway_test::ui(const std::string& command)
{
    const sockaddr_un line = platform::unix_address("/tmp/.qovui_cli0");
    EXPECT_GT(
        ::sendto(ui_.get(), command.data(), command.size(), 0, as_sockaddr(line), sizeof line), 0);
}

void gateway_test::dial(const std::string& number)
{
    ui("hd");
    ui(number);
}

testing::AssertionResult gateway_test::told(std::string_view start)
{
    std::string others;
    const bool found = eventually([&] {
        char text[2048] = {};
        while (::recv(ui_.get(), text, sizeof text - 1, MSG_DONTWAIT) >= 0) {
            // Later datagrams stay queued in the socket for the next call.
            if (std::string_view{text}.starts_with(start))
                return true;
            others.append(text).append(" | ");
            // recv() adds no terminator: without this, "rg" after "display" would read as
            // "rgsplay".
            std::fill(std::begin(text), std::end(text), '\0');
        }
        return false;
    });
    if (found)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no \"" << start << "\", only: " << others;
}

testing::AssertionResult gateway_test::answers()
{
    testing::AssertionResult rings = told("rg");
    if (rings)
        ui("hd");
    return rings;
}

testing::AssertionResult gateway_test::hears_radio(udp_peer& ear)
{
    // Discards packets queued earlier, so that only one arriving from now on counts.
    while (ear.receive()) {
    }
    const std::string packet = ear.receive(patience).value_or("");
    if (parse_rtp(bytes_of(packet)).payload_type == alaw_payload_type)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no A-law RTP comes to port " << ear.port();
}

testing::AssertionResult gateway_test::hears_nothing(udp_peer& ear)
{
    constexpr auto many_packet_times = 400ms;
    while (ear.receive()) {
    }
    if (!ear.receive(many_packet_times))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "RTP still comes to port " << ear.port();
}

// The cue is an INFO from the agent, which cue() provokes through the line's socket.
sipp_scenario& gateway_test::awaiting_cue(sipp_scenario& scenario)
{
    return scenario.expect("INFO").respond(200);
}

} // namespace gw::test
