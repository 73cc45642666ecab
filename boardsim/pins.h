// The pins of the processor and of the DSP, what hangs on them, and /dev/gpio.
#pragma once

#include "boardsim/gsm_module.h"
#include "boardsim/node.h"
#include "boardsim/wiring.h"

#include <map>

namespace gw::boardsim {

class pin_bank final : public node {
public:
    pin_bank(event_queue& events, gsm_module& gsm);

    const wiring& wired() const { return wired_; }
    void set_pressed(size_t radio, bool pressed) { pressed_[radio] = pressed; }

    bool level(uint32_t pin) const;
    void drive(uint32_t pin, bool level);

private:
    int on_open() override;
    int on_request(open_file& file, uint32_t code, byte_span argument) override;
    bool report_named_lines(uint32_t pin, std::optional<bool> before, bool level);

    gsm_module& gsm_;
    wiring wired_ = read_wiring();
    std::array<bool, radio_count> pressed_{};
    std::map<uint32_t, bool> driven_;
};

} // namespace gw::boardsim
