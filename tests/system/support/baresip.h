// baresip as the phone at the other end: it answers at once, repeats one sound for as long as a
// call lasts, and records what it hears.
#pragma once

#include "tests/support/network.h"
#include "tests/system/support/process.h"
#include "tests/system/support/sound.h"

namespace gw::test {

class baresip {
public:
    struct options {
        std::string user = "100";
        // "address:port" of a registrar, which is then also the outbound proxy.
        std::string server;
        std::string password;
        sound voice; // silence when empty
        std::string address = "127.0.0.1";
        bool answers = true;
    };

    // Returns once it listens and, with a server, has registered.
    explicit baresip(options chosen);

    // "sip:user@address:port", where it can be called without a server.
    std::string uri() const;

    // One of its console commands: command("dial", uri), command("hangup").
    void command(const std::string& name, const std::string& argument = "");
    // Waits for an event of that type ("CALL_ESTABLISHED", "CALL_CLOSED"), and takes it.
    testing::AssertionResult wait_for_event(const std::string& type,
                                            std::chrono::milliseconds limit = patience);

    // The phone's push-to-talk button. This baresip sends digits only as RTP events, so the INFO is
    // sent for it, inside its call and by the same way.
    void send_info(const std::string& body);

    // What it has heard so far in its latest call.
    sound recording() const;
    testing::AssertionResult wait_for_speech(sound_view spoken) const;

    process& child() { return child_; }

private:
    std::vector<std::string> prepare();

    options options_;
    uint16_t sip_port_ = free_port();
    uint16_t control_port_ = free_port();
    std::string folder_;
    process child_;
    unique_fd control_;
    udp_peer button_{make_address(parse_ipv4(options_.address).value(), 0)};
    std::string events_;
    int infos_sent_ = 0;
};

} // namespace gw::test
