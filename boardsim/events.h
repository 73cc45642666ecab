// What the board has to tell the outside world, until the console sends it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace gw::boardsim {

struct event {
    std::string line;
    bool routine = false; // left off standard output
};

class event_queue {
public:
    void report(std::string line, bool routine = false)
    {
        events_.push_back({std::move(line), routine});
    }

    // A program did something that the hardware would not take.
    void refuse(const std::string& node, const std::string& why)
    {
        report("board refused " + node + ": " + why);
    }

    std::vector<event> take() { return std::exchange(events_, {}); }

private:
    std::vector<event> events_;
};

// Why something cannot be done; empty when it was done.
using complaint = std::string;

} // namespace gw::boardsim
