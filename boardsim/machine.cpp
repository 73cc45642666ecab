#include "boardsim/machine.h"

#include <cstring>

namespace gw::boardsim {
namespace {

constexpr char reboot_event[] = "board reboot";

} // namespace

machine_node::machine_node(event_queue& events)
    : node{std::string{platform::sim_machine_node}, events}
{}

int machine_node::on_machine_call(platform::sim_call call, byte_view argument)
{
    using enum platform::sim_call_kind;
    int64_t seconds = 0;
    if (call.kind == reboot) {
        events_.report(reboot_event);
    } else if (call.kind == priority) {
        events_.report("board priority " + std::to_string(call.code));
    } else if (call.kind == clock && argument.size() == sizeof seconds) {
        std::memcpy(&seconds, argument.data(), sizeof seconds);
        events_.report("board clock " + std::to_string(seconds));
    } else {
        return node::on_machine_call(call, argument);
    }
    return 0;
}

watchdog_node::watchdog_node(event_queue& events, std::chrono::seconds limit)
    : node{"/dev/watchdog", events}, limit_{limit}
{}

void watchdog_node::tick()
{
    if (last_kick_ && platform::now() - *last_kick_ > limit_) {
        last_kick_.reset();
        events_.report(reboot_event);
    }
}

int watchdog_node::on_open()
{
    if (in_use())
        return EBUSY;
    last_kick_ = platform::now();
    return 0;
}

void watchdog_node::on_write(open_file&, byte_view)
{
    last_kick_ = platform::now();
}

} // namespace gw::boardsim
