#include "boardsim/pins.h"

#include "common/text.h"
#include "platform/gpio.h"

namespace gw::boardsim {
namespace {

// None for a request that the driver does not have.
std::optional<size_t> argument_words(uint32_t code)
{
    switch (code) {
    case gpio::request_read:
    case gpio::request_write:
        return 2;
    case gpio::request_irq:
        return 4;
    case gpio::request_irq_first:
    case gpio::request_irq_second:
        return 1;
    default:
        return std::nullopt;
    }
}

} // namespace

pin_bank::pin_bank(event_queue& events, gsm_module& gsm) : node{gpio::node, events}, gsm_{gsm} {}

// Radios may share an input, as they do when the store names none. Any of them makes it active.
bool pin_bank::level(uint32_t pin) const
{
    std::optional<bool> resting;
    for (size_t i = 0; i < radio_count; ++i) {
        const signal_line& input = wired_.push_to_talk[i];
        if (input.pin != pin)
            continue;
        if (pressed_[i])
            return input.active_level;
        resting = !input.active_level;
    }
    const auto output = driven_.find(pin);
    return resting.value_or(output != driven_.end() && output->second);
}

void pin_bank::drive(uint32_t pin, bool level)
{
    std::optional<bool> before;
    if (driven_.contains(pin))
        before = driven_[pin];
    if (before == level)
        return;
    driven_[pin] = level;

    if (!report_named_lines(pin, before, level))
        events_.report(format("pin %u %d", pin, level));
    if (pin == wired_.gsm_supply)
        gsm_.set_supply(level);
    if (pin == wired_.gsm_power_key)
        gsm_.set_power_key(level);
}

// False when the pin is neither a transmit line nor an LED. Those are inactive until first driven.
bool pin_bank::report_named_lines(uint32_t pin, std::optional<bool> before, bool level)
{
    bool named = false;
    const auto report = [&](const signal_line& line, const std::string& name) {
        if (line.pin != pin)
            return;
        named = true;
        if (before.value_or(!line.active_level) != level)
            events_.report(name + (level == line.active_level ? " on" : " off"));
    };
    for (size_t i = 0; i < radio_count; ++i)
        report(wired_.transmit[i], wired_.ports[i].name + " tx");
    for (const port_wiring& port : wired_.ports) {
        if (port.led)
            report(*port.led, port.name + " led");
    }
    return named;
}

// portwarden opens the node just before it reads its own keys, so the two always agree.
int pin_bank::on_open()
{
    wired_ = read_wiring();
    return 0;
}

int pin_bank::on_request(open_file& file, uint32_t code, byte_span argument)
{
    const std::optional<size_t> words = argument_words(code);
    if (!words)
        return node::on_request(file, code, argument);
    if (argument.size() != *words * sizeof(uint32_t))
        return refuse(format("request %#x with %zu bytes", code, argument.size()));
    if (code != gpio::request_read && code != gpio::request_write)
        return 0; // nothing on this board raises an interrupt

    byte_reader in{argument};
    const uint32_t pin = in.le32();
    if (pin >= gpio::dsp_pin)
        return refuse(format("no pin %u", pin));
    uint8_t& value = argument[in.position()];
    if (code == gpio::request_read)
        value = level(pin);
    else
        drive(pin, value != 0);
    return 0;
}

} // namespace gw::boardsim
