// The pseudo-terminal that the GSM module hangs on.
#pragma once

#include "boardsim/gsm_module.h"
#include "boardsim/poll_set.h"
#include "platform/unique_fd.h"

namespace gw::boardsim {

class serial_line {
public:
    explicit serial_line(gsm_module& module) : module_{module} {}
    ~serial_line();

    bool create();
    void watch(poll_set& set);

    // Sends what the module has said in one piece, so that an echo and the prompt behind it arrive
    // together. What the line has no room for is lost, as on a real one.
    void flush();

private:
    static void on_readable(serial_line& self, short events);

    gsm_module& module_;
    unique_fd master_;
    unique_fd slave_; // keeps the terminal from hanging up between two programs
};

} // namespace gw::boardsim
