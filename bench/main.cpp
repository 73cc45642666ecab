// Measures the gateway beside its peers. A target that is missed is printed, and is no failure.
#include "bench/gateway.h"
#include "bench/measurements.h"
#include "bench/peers.h"

#include <algorithm>

using namespace gw;
using namespace gw::bench;

namespace {

// A name for the command line and the function behind it, which returns an exit status.
struct measurement {
    std::string_view name;
    int (*run)();
};

constexpr measurement measurements[] = {
    {"calls", measure_calls},         {"forwarding", measure_forwarding},
    {"listeners", measure_listeners}, {"press", measure_press},
    {"idle", measure_idle},           {"soak", soak},
};

int usage()
{
    std::fputs("usage: bench PROGRAM_FOLDER MEASUREMENT...\nmeasurements:", stderr);
    // The names are string literals, so data() ends in a null as %s requires.
    for (const measurement& row : measurements)
        std::fprintf(stderr, " %s", row.name.data());
    std::fputc('\n', stderr);
    return EXIT_FAILURE;
}

uint16_t port_in(std::string_view word)
{
    return static_cast<uint16_t>(leading_int(word));
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    // This is how bare_relay starts this same program as its forwarder. The call does not return,
    // so nothing below is set up for it.
    if (words.size() == 3 && words[0] == "relay")
        run_bare_relay(port_in(words[1]), port_in(words[2]));
    if (words.size() < 2)
        return usage();

    // Each line comes out as soon as it is complete, even into a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_program_folder(words[0]);
    test::enter_private_network();
    // Names are looked up one by one, so the measurements before an unknown name have already run
    // when usage() is printed.
    for (const std::string& name : std::span{words}.subspan(1)) {
        const auto* row = std::find_if(std::begin(measurements), std::end(measurements),
                                       [&](const measurement& m) { return m.name == name; });
        if (row == std::end(measurements))
            return usage();
        // Every measurement gets a process and a scratch root of its own. The first to fail ends
        // the run with its status.
        if (const int status = run_in_scratch_root(row->run); status != EXIT_SUCCESS)
            return status;
    }
    return EXIT_SUCCESS;
}
