// A whole gateway: the three real programs on boardsim, in a root of their own.
#pragma once

#include "tests/support/network.h"
#include "tests/support/scratch_root.h"
#include "tests/system/support/board.h"

namespace gw::test {

class gateway {
public:
    // As it stands: the standard wiring, one talk group, and the number 200 on every line, used
    // without registering.
    struct options {
        std::vector<std::string> store; // lines that override those settings
        std::vector<std::string> sigagent;
        std::vector<std::string> vox;
        size_t lines = 3;
    };

    // Returns once the lines are linked to vox and the account is usable.
    explicit gateway(options chosen);

    // Makes this gateway's root the current one, for the store and for files.
    void enter() const;

    // Each of these starts its program afresh and waits until the next one could follow.
    void start_vox();
    void start_portwarden();
    void start_sigagent();

    // Until the lines have linked to vox this many times each since sigagent started.
    testing::AssertionResult wait_for_links(size_t times = 1) const;
    testing::AssertionResult wait_for_setting(const std::string& key, const std::string& value,
                                              std::chrono::milliseconds limit = patience) const;
    testing::AssertionResult wait_for_gsm();

    // Has the auto dialler call a number on the first line, and waits until the line dials it.
    void dial(const std::string& number);

    // "sip:200@127.0.0.1:port"
    std::string uri(const std::string& number = "200") const;

    const uint16_t sip_port = free_port();

private:
    std::vector<std::string> command(const char* name, const std::vector<std::string>& words) const;
    std::vector<std::string> write_settings();

    options options_;
    scratch_root root_;

public:
    sim_board board;
    std::optional<process> vox;
    std::optional<process> portwarden;
    std::optional<process> sigagent;
};

// The store lines that register number 200 at a server.
std::string registered_at(const std::string& server, const std::string& password);

} // namespace gw::test
