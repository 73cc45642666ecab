// What calls cost, and what it costs to wait for one.
#include "bench/caller.h"
#include "bench/gateway.h"
#include "bench/measurements.h"
#include "bench/peers.h"

namespace gw::bench {
namespace {

constexpr int rounds = 20;
constexpr int calls_in_round = 10;
constexpr int call_count = rounds * calls_in_round;
// After the ACK and after the BYE, for the callee to finish and go to sleep.
constexpr auto rest = 2ms;

constexpr auto idle_period = 5s;

struct callee {
    team programs;
    caller phone;
    std::vector<micros> answer_times;
    micros cpu{};
};

// Whatever else the programs do meanwhile is counted too.
void measure_round(callee& side)
{
    side.cpu -= cpu_of(side.programs);
    for (int i = 0; i < calls_in_round; ++i) {
        side.answer_times.push_back(side.phone.call());
        std::this_thread::sleep_for(rest);
        side.phone.hang_up();
        std::this_thread::sleep_for(rest);
    }
    side.cpu += cpu_of(side.programs);
}

} // namespace

int measure_calls()
{
    const gateway box;
    const baresip peer;
    callee ours{box.programs(), caller{box.sip_address}};
    callee theirs{{&*peer.program}, caller{peer.sip_address}};
    for (int round = 0; round < rounds; ++round) {
        measure_round(ours);
        measure_round(theirs);
    }

    print_heading(format("%d calls, through all three programs", call_count));
    print_comparison("INVITE to 200 OK, median", "us", median(ours.answer_times).count(), "baresip",
                     median(theirs.answer_times).count(), 0.7);
    print_comparison("CPU to set up and end one", "us", ours.cpu.count() / call_count, "baresip",
                     theirs.cpu.count() / call_count, 0.7);
    print_comparison("private memory afterwards", "kB", private_kilobytes_of(ours.programs),
                     "baresip", private_kilobytes_of(theirs.programs), 1);
    for (const child* program : ours.programs)
        std::printf("    %-24s %12d kB\n", program->name().c_str(), program->private_kilobytes());
    return EXIT_SUCCESS;
}

int measure_idle()
{
    const gateway box;
    const team programs = box.programs();
    std::this_thread::sleep_for(1s);
    std::vector<micros> before;
    for (const child* program : programs)
        before.push_back(program->cpu());
    std::this_thread::sleep_for(idle_period);

    print_heading("Idle, as a share of one processor");
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("  %-26s %.3f %%\n", programs[i]->name().c_str(),
                    100 * ((programs[i]->cpu() - before[i]) / idle_period));
    }
    return EXIT_SUCCESS;
}

} // namespace gw::bench
