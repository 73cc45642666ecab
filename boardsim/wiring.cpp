#include "boardsim/wiring.h"

#include "common/text.h"
#include "platform/gpio.h"
#include "platform/syscfg.h"

namespace gw::boardsim {
namespace {

constexpr int decimal = 10;
constexpr int any_base = 0;

int number(const std::string& key, int base, int unset)
{
    const auto value = getsyscfg_nonempty(key);
    return value ? leading_int(*value, base) : unset;
}

// Of a DSP pin's number only the mark and the low byte count.
uint32_t pin(const std::string& key, int base, int unset = 0)
{
    const auto value = static_cast<uint32_t>(number(key, base, unset));
    return value & gpio::dsp_pin ? value & (gpio::dsp_pin | 0xff) : value;
}

signal_line radio_line(const std::string& key)
{
    return {pin(key, decimal), number(key + "_ACTIVE", decimal, 1) == 0};
}

port_wiring port(std::string name, const std::string& prefix, int default_channel)
{
    port_wiring wired{std::move(name), number(prefix + "_CHANNEL", decimal, default_channel)};
    if (getsyscfg_nonempty(prefix + "_LED")) {
        const uint32_t led = pin(prefix + "_LED", any_base);
        wired.led = {led, (led & gpio::dsp_pin) != 0};
    }
    return wired;
}

} // namespace

wiring read_wiring()
{
    wiring wired{.gsm_supply = pin("GSM_POWER", any_base, 15),
                 .gsm_power_key = pin("GSM_PW", any_base, 5)};
    for (size_t i = 0; i < radio_count; ++i) {
        const std::string prefix = format("PTT%zu", i + 1);
        wired.ports[i] = port(format("radio%zu", i + 1), prefix, 0);
        wired.push_to_talk[i] = radio_line(prefix + "_IN");
        wired.transmit[i] = radio_line(prefix + "_OUT");
    }
    wired.ports.back() = port("gsm", "GSM", 2);
    return wired;
}

} // namespace gw::boardsim
