// Our programs on the simulated board, with the example settings.
#pragma once

#include "bench/child.h"

namespace gw::bench {

// The folder that holds boardsim and the three programs.
void set_program_folder(std::string folder);

// boardsim and vox. `settings` are store lines that override the example's.
struct media_gateway {
    explicit media_gateway(const std::string& settings = "");

    const sockaddr_in sip_address = loopback(test::free_port());
    std::optional<child> board;
    unique_fd console;
    std::optional<child> vox;
};

// All four, ready for a call.
struct gateway : media_gateway {
    explicit gateway(const std::string& settings = "");

    team programs() const { return {&*sigagent, &*vox, &*portwarden}; }

    std::optional<child> portwarden;
    std::optional<child> sigagent;
};

} // namespace gw::bench
