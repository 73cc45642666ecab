// A whole sigagent inside the test, on the manual clock, with a fake at each of its edges.
#pragma once

#include "sigagent/app.h"
#include "tests/sigagent/support/fake_vox.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/support/fake_board.h"
#include "tests/support/manual_clock.h"

namespace gw::test {

using texts = std::vector<std::string>;

class agent_rig {
public:
    // Lays out the sockets of `lines` lines. The agent starts later, so the fakes can be adjusted.
    explicit agent_rig(int lines = 1, uint16_t own_port = free_port(), uint16_t peer_port = 0);

    // Number 200 at the peer, registered and linked to its gateways, with all that this sent taken.
    void start(const texts& options = {});
    // Only app_init, whose result it returns. The options are all there is besides `--lport`.
    int init(const texts& options);

    // Runs the agent until it has nothing more to do right now. Takes a few microseconds.
    void settle();
    void run_for(std::chrono::milliseconds duration);

    // Lines count from 0 here.
    void ui(std::string_view command, size_t line = 0);
    // What the line has told its peer since the last call, without the terminating zeros.
    texts take_ui(size_t line = 0);
    sigagent::line& line(size_t index = 0);
    fake_vox& vox(size_t line = 0) { return edges_.at(line).vox; }

    // A call that the peer places and the line answers, or that the line places and the peer
    // answers. Either leaves the inbox, the line's texts and the gateway's requests taken.
    far_call connect_incoming(const std::string& from = "100");
    far_call connect_outgoing(const std::string& number = "100");

    // A further party at another address, which is served like `peer`.
    sip_peer& add_peer(const sockaddr_in& local = loopback(0));

    manual_clock clock;
    fake_board board;
    const uint16_t sip_port;
    sip_peer peer;
    // Runs on every pass and whenever the agent waits; returns true when it did something.
    std::function<bool()> other_peers;
    std::unique_ptr<sigagent::app> agent;

private:
    struct line_edges {
        fake_vox vox;
        unique_fd ui;
        texts told;
    };

    bool serve_edges();
    void forget_traffic();

    std::deque<line_edges> edges_;
    std::deque<sip_peer> added_peers_;
};

} // namespace gw::test
