// The whole simulated board, and the loop that runs it.
#pragma once

#include "boardsim/console.h"
#include "boardsim/dsp_channel.h"
#include "boardsim/machine.h"
#include "boardsim/serial_line.h"

namespace gw::boardsim {

struct board {
    explicit board(options variant);

    const options chosen;
    event_queue events;
    gsm_module gsm{chosen.flavour, events};
    serial_line serial{gsm};
    pin_bank pins{events, gsm};
    machine_node machine{events};
    watchdog_node watchdog{events, chosen.watchdog_limit};
    std::deque<dsp_channel> channels;
    console terminal;
    bool quitting = false;
};

// Makes every node, then board.sock. False, with errno set, when one cannot be made.
bool board_create(board& b);

// Until "quit", or until `stop` is readable.
void board_run(board& b, int stop);

// Carries out one console command and returns its answer.
std::string board_command(board& b, std::string_view line);

} // namespace gw::boardsim
