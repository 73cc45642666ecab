// Ten thousand calls in a row: none may fail, and they may leave nothing behind.
#include "bench/caller.h"
#include "bench/gateway.h"
#include "bench/measurements.h"

namespace gw::bench {
namespace {

constexpr int calls_in_half = 5000;
// A transaction outlives its request by up to 32 s (RFC 3261 timer J).
constexpr auto transactions_end = 34s;
// The heap's high mark moves by some tens of kilobytes. The smallest block, lost with each call,
// would come to 156.
constexpr int allowed_kilobytes = 100;

struct holdings {
    int descriptors;
    int kilobytes;
};

std::vector<holdings> holdings_of(const team& programs)
{
    std::vector<holdings> all;
    for (const child* program : programs)
        all.push_back({program->descriptors(), program->private_kilobytes()});
    return all;
}

void place_calls(caller& phone, int count)
{
    for (int i = 0; i < count; ++i) {
        phone.call();
        phone.hang_up();
    }
}

} // namespace

int soak()
{
    const gateway box;
    const team programs = box.programs();
    caller phone{box.sip_address};
    std::vector<std::vector<holdings>> readings{holdings_of(programs)};
    for (int half = 1; half <= 2; ++half) {
        const auto start = stopwatch::now();
        place_calls(phone, calls_in_half);
        std::printf("%d calls in %.1f s, none failed (%s)\n", calls_in_half,
                    micros{stopwatch::now() - start} / 1s, load_text().c_str());
        std::this_thread::sleep_for(transactions_end);
        // The duplicate filters drop old entries only when a message comes, and that call's own
        // transactions must end too.
        place_calls(phone, 1);
        std::this_thread::sleep_for(transactions_end);
        readings.push_back(holdings_of(programs));
    }

    print_heading("At the start, half way and at the end");
    bool all_flat = true;
    for (size_t i = 0; i < programs.size(); ++i) {
        const holdings start = readings[0][i], middle = readings[1][i], end = readings[2][i];
        const bool flat = end.descriptors <= start.descriptors &&
                          end.kilobytes <= middle.kilobytes + allowed_kilobytes;
        std::printf("  %-10s descriptors %3d %3d %3d   private kB %6d %6d %6d   %s\n",
                    programs[i]->name().c_str(), start.descriptors, middle.descriptors,
                    end.descriptors, start.kilobytes, middle.kilobytes, end.kilobytes,
                    flat ? "flat" : "GROWS");
        all_flat = all_flat && flat;
    }
    return all_flat ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace gw::bench
