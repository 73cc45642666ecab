// The variants of the board that the command line chooses between.
#pragma once

#include "platform/kvdsp.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace gw::boardsim {

enum class module_flavour { simcom, mtk };

struct options {
    bool packet_interface = false;
    bool loop_back = false;
    std::string dsp_type{kvdsp::known_dsp_types[0].code};
    module_flavour flavour = module_flavour::simcom;
    std::chrono::seconds watchdog_limit{60};
};

extern const char usage[];

// Whether the chosen DSP has a jitter buffer of its own.
bool has_jitter_buffer(const options& chosen);

// None when an argument is not understood.
std::optional<options> parse_options(std::span<char*> arguments);

} // namespace gw::boardsim
