// One pass of the board's loop: the descriptors to wait for, and what to do with each.
#pragma once

#include "common/callback.h"
#include "platform/clock.h"

#include <vector>

namespace gw::boardsim {

class poll_set {
public:
    // The handler gets the events that came. Its record must outlive the pass.
    void add(int fd, short events, callback<void(short)> handler)
    {
        fds_.push_back({.fd = fd, .events = events});
        handlers_.push_back(handler);
    }

    // Serves the last added first. The kernel looks at that one last, so whatever was sent to it
    // before something was sent to an earlier one is also served before.
    void serve(std::chrono::milliseconds timeout)
    {
        if (platform::poll(fds_, timeout) <= 0)
            return;
        for (size_t i = fds_.size(); i-- > 0;) {
            if (fds_[i].revents != 0)
                handlers_[i](fds_[i].revents);
        }
    }

private:
    std::vector<pollfd> fds_;
    std::vector<callback<void(short)>> handlers_;
};

} // namespace gw::boardsim
