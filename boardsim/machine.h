// The nodes that could restart or change the whole machine, and here only report that they would.
#pragma once

#include "boardsim/node.h"

#include <optional>

namespace gw::boardsim {

// Takes the programs' reboots, clock steps and priorities.
class machine_node final : public node {
public:
    explicit machine_node(event_queue& events);

private:
    int on_machine_call(platform::sim_call call, byte_view argument) override;
};

// As Linux has it: one opener at a time, armed by opening, and still armed after closing.
class watchdog_node final : public node {
public:
    watchdog_node(event_queue& events, std::chrono::seconds limit);

    void tick();

private:
    int on_open() override;
    void on_write(open_file& file, byte_view data) override;

    std::chrono::seconds limit_;
    std::optional<monotonic_time> last_kick_;
};

} // namespace gw::boardsim
