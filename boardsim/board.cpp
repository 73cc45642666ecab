#include "boardsim/board.h"

namespace gw::boardsim {
namespace {

// After a longer stall the board's time slips, so that readers get no flood of frames.
constexpr auto max_catch_up = 200ms;

std::vector<node*> all_nodes(board& b)
{
    std::vector<node*> nodes{&b.pins, &b.machine, &b.watchdog};
    for (dsp_channel& channel : b.channels)
        std::ranges::copy(channel.nodes(), std::back_inserter(nodes));
    return nodes;
}

void tick(board& b)
{
    for (dsp_channel& channel : b.channels)
        channel.tick();
    b.gsm.tick();
    b.watchdog.tick();
}

void on_stop(board& b, short)
{
    b.quitting = true;
}

} // namespace

board::board(options variant) : chosen{std::move(variant)}, terminal{events, {*this, board_command}}
{
    for (int number = 0; number < dsp_channel_count; ++number)
        channels.emplace_back(number, chosen, pins, events);
}

bool board_create(board& b)
{
    return std::ranges::all_of(all_nodes(b), &node::create) && b.serial.create() &&
           b.terminal.create();
}

void board_run(board& b, int stop)
{
    const std::vector<node*> nodes = all_nodes(b);
    monotonic_time next_tick = platform::now();
    while (!b.quitting) {
        poll_set set;
        set.add(stop, POLLIN, {b, on_stop});
        // Before the nodes, so that a command is served after the writes that preceded it.
        b.terminal.watch(set);
        b.serial.watch(set);
        for (node* each : nodes)
            each->watch(set);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick - platform::now());
        set.serve(std::max(left, 0ms));

        const monotonic_time now = platform::now();
        next_tick = std::max<monotonic_time>(next_tick, now - max_catch_up);
        for (; next_tick <= now; next_tick += tick_period)
            tick(b);
        b.serial.flush();
        b.terminal.flush();
    }
}

} // namespace gw::boardsim
