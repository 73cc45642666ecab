// What calls cost, and what it costs to wait for one.
#include "bench/caller.h"
#include "bench/gateway.h"
#include "bench/measurements.h"
#include "bench/peers.h"

namespace gw::bench {
namespace {

constexpr int rounds = 20;
constexpr int calls_in_round = 10;
// 20 rounds of 10 make 200 calls to each side, the divisor of all figures per call.
constexpr int call_count = rounds * calls_in_round;
// After the ACK and after the BYE, for the callee to finish and go to sleep.
constexpr auto rest = 2ms;

// Of one processor, for each program.
std::vector<double> idle_shares(const team& programs, std::chrono::seconds period)
{
    std::this_thread::sleep_for(1s); // for the start-up to end
    // The first readings are all taken before the one long sleep, so the programs share the same
    // period.
    std::vector<micros> before;
    for (const child* program : programs)
        before.push_back(program->cpu());
    std::this_thread::sleep_for(period);
    std::vector<double> shares;
    // Processor time over elapsed time: 20000 us used in 2 s is a share of 0.01.
    for (size_t i = 0; i < programs.size(); ++i)
        shares.push_back((programs[i]->cpu() - before[i]) / period);
    return shares;
}

// One side of the comparison, with its totals over all rounds. The order of the members matters:
// idle_share and cpu are initialised from programs, which must come before them. The children
// belong to someone else and must outlive this.
struct callee {
    team programs;
    caller phone;
    // Creating a callee therefore takes about three seconds, in which its programs must get no
    // calls.
    std::vector<double> idle_share = idle_shares(programs, 2s);
    std::vector<micros> answer_times;
    // The braces give a length here, not one element, as a plain number does not convert to micros
    // implicitly.
    std::vector<micros> cpu{programs.size()}; // in all rounds
    micros elapsed{};
};

void measure_round(callee& side)
{
    const auto start = stopwatch::now();
    // Subtracting the reading before and adding the one after leaves the difference: 500 us before
    // and 800 us after add 300 us to the total.
    for (size_t i = 0; i < side.programs.size(); ++i)
        side.cpu[i] -= side.programs[i]->cpu();
    for (int i = 0; i < calls_in_round; ++i) {
        side.answer_times.push_back(side.phone.call());
        std::this_thread::sleep_for(rest);
        side.phone.hang_up();
        std::this_thread::sleep_for(rest);
    }
    // The rests are included, as they are in the processor time, so that the idle share can be
    // taken off for the same span.
    side.elapsed += stopwatch::now() - start;
    for (size_t i = 0; i < side.programs.size(); ++i)
        side.cpu[i] += side.programs[i]->cpu();
}

// What the programs would have used in that time without any call is left out, or the figure would
// depend on how long we rest.
double cpu_of_a_call(const callee& side)
{
    micros sum{};
    // With 100000 us used in 4 s and an idle share of 0.01, 40000 us are idle use, and the other
    // 60000 us make 300 us for each of 200 calls.
    for (size_t i = 0; i < side.programs.size(); ++i)
        sum += side.cpu[i] - side.idle_share[i] * side.elapsed;
    return sum.count() / call_count;
}

int private_kilobytes(const callee& side)
{
    int sum = 0;
    for (const child* program : side.programs)
        sum += program->private_kilobytes();
    return sum;
}

} // namespace

int measure_calls()
{
    const gateway box;
    const baresip peer;
    callee ours{box.programs(), caller{box.sip_address}};
    callee theirs{{&*peer.program}, caller{peer.sip_address}};
    // Taking turns spreads a change in the machine's load over both sides.
    for (int round = 0; round < rounds; ++round) {
        measure_round(ours);
        measure_round(theirs);
    }

    print_heading(format("%d calls, through all three programs", call_count));
    print_comparison("INVITE to 200 OK, median", "us", median(ours.answer_times).count(), "baresip",
                     median(theirs.answer_times).count(), 0.7);
    print_comparison("CPU of a call, above idle", "us", cpu_of_a_call(ours), "baresip",
                     cpu_of_a_call(theirs), 0.7);
    // Read after the last round, so it includes what the programs still hold after 200 calls.
    print_comparison("private memory afterwards", "kB", private_kilobytes(ours), "baresip",
                     private_kilobytes(theirs), 1);
    // Here the CPU figure still contains the idle part, which is printed beside it, unlike the
    // comparison above. Both are divided by the number of calls.
    for (size_t i = 0; i < ours.programs.size(); ++i) {
        std::printf("    %-10s CPU %6.1f us with %5.1f us idle, memory %4d kB\n",
                    ours.programs[i]->name().c_str(), ours.cpu[i].count() / call_count,
                    ours.idle_share[i] * ours.elapsed.count() / call_count,
                    ours.programs[i]->private_kilobytes());
    }
    return EXIT_SUCCESS;
}

int measure_idle()
{
    const gateway box;
    const team programs = box.programs();
    const std::vector<double> shares = idle_shares(programs, 5s);
    print_heading("Idle, as a share of one processor");
    // A share of 0.002 is printed as 0.200 %.
    for (size_t i = 0; i < programs.size(); ++i)
        std::printf("  %-10s %.3f %%\n", programs[i]->name().c_str(), 100 * shares[i]);
    std::puts("    portwarden reads three pins every 10 ms, here each by a message to boardsim");
    return EXIT_SUCCESS;
}

} // namespace gw::bench
