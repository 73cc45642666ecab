// The real sigagent and vox on the simulated board, with the test in the place of portwarden: one
// line with the number 200, in a talk group with a radio that never stops talking.
#pragma once

#include "tests/system/support/board.h"
#include "tests/system/support/sipp.h"
#include "tests/vox/support/vox_clients.h"

namespace gw::test {

class gateway_test : public testing::Test {
protected:
    gateway_test();

    // Starts sigagent, whose password is "secret", and waits until it can make calls. Without a
    // server the test grants the registration itself, and leaves `server_port` free for SIPp.
    void start(const std::string& server = "", std::vector<std::string> options = {});
    std::string address() const { return endpoint_text(loopback(sip_port_)); }
    uint16_t sip_port() const { return sip_port_; }

    void ui(const std::string& command);
    void dial(const std::string& number);
    // Waits for a text of the line that begins like this, and takes it and all before it.
    testing::AssertionResult told(std::string_view start);
    // Waits for the line to ring, and lifts the handset.
    testing::AssertionResult answers();

    // Whether fresh A-law RTP comes to this socket.
    static testing::AssertionResult hears_radio(udp_peer& ear);
    // Whether none comes for many packet times, once what was on its way has arrived.
    static testing::AssertionResult hears_nothing(udp_peer& ear);

    // Lets a scenario wait for the test: it goes on from awaiting_cue() when the test calls cue().
    static sipp_scenario& awaiting_cue(sipp_scenario& scenario);
    void cue() { ui("INFO PTT=1"); }

    // Where the test grants the registration, when it does; the agent sends from the same host.
    uint32_t server_host = INADDR_LOOPBACK;
    const uint16_t server_port = free_port();
    udp_peer ear;
    const sipp_content sdp = sipp_sdp(ear.port());
    const sipp_content hold = sipp_sdp(ear.port(), "0.0.0.0");

private:
    const uint16_t sip_port_ = free_port();
    sim_board board_;
    process vox_;
    vox_link line_unit_;
    vox_link radio_unit_;
    unique_fd ui_;
    std::optional<process> sigagent_;
};

} // namespace gw::test
