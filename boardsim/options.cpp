#include "boardsim/options.h"

#include "common/text.h"

#include <algorithm>

namespace gw::boardsim {
namespace {

bool set_option(options& chosen, std::string_view argument)
{
    const std::string_view value = argument.substr(argument.find('=') + 1);
    if (argument == "--packets")
        chosen.packet_interface = true;
    else if (argument == "--loop-back")
        chosen.loop_back = true;
    else if (argument.starts_with("--dsp-type=") && value.size() == sizeof(uint32_t))
        chosen.dsp_type = value;
    else if (argument == "--module=simcom")
        chosen.flavour = module_flavour::simcom;
    else if (argument == "--module=mtk")
        chosen.flavour = module_flavour::mtk;
    else if (argument.starts_with("--watchdog=") && parse_int(value) > 0)
        chosen.watchdog_limit = std::chrono::seconds{leading_int(value)};
    else
        return false;
    return true;
}

} // namespace

const char usage[] = R"(usage: GATEWAY_ROOT=DIR boardsim [OPTION...]
Serves the gateway's devices under DIR/dev. Takes commands on standard input and on DIR/board.sock.
  --packets            the DSP offers the packet interface
  --dsp-type=CODE      four characters: SX20 (default) has a jitter buffer, SX10 has none
  --loop-back          what is written to a DSP channel is read from it again
  --module=simcom|mtk  the GSM module's flavour (default simcom)
  --watchdog=SECONDS   how long the watchdog waits for a kick (default 60)
)";

bool has_jitter_buffer(const options& chosen)
{
    return std::ranges::any_of(kvdsp::known_dsp_types, [&](const kvdsp::dsp_type& type) {
        return type.code == chosen.dsp_type && type.has_jitter_buffer;
    });
}

std::optional<options> parse_options(std::span<char*> arguments)
{
    options chosen;
    for (const char* argument : arguments) {
        if (!set_option(chosen, argument))
            return std::nullopt;
    }
    return chosen;
}

} // namespace gw::boardsim
