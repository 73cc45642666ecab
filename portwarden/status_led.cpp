#include "portwarden/status_led.h"

namespace gw::portwarden {
namespace {

extern const ata_state_table<status_led> led_off_state;
extern const ata_state_table<status_led> led_on_state;

int led_turn_on(status_led& led)
{
    LIGHT(led.pins, led.pin, level_low);
    return _ata_load_state(led, "LED ON STATE", led_on_state);
}

int led_turn_off(status_led& led)
{
    LIGHT(led.pins, led.pin, level_high);
    return _ata_load_state(led, "LED OFF STATE", led_off_state);
}

constexpr ata_state_table<status_led> led_off_state = {{event::hook_up, led_turn_on}};
constexpr ata_state_table<status_led> led_on_state = {{event::hook_down, led_turn_off}};

} // namespace

std::unique_ptr<status_led> create_led(int pin, gpio_access pins)
{
    auto led = std::make_unique<status_led>();
    led->pin = pin;
    led->pins = pins;
    ata_state_machine_init(*led);
    led_turn_off(*led);
    return led;
}

std::unique_ptr<status_led> create_configured_led(const config_value& setting, gpio_access pins)
{
    if (!has_text(setting))
        return nullptr;
    auto led = create_led(leading_int(*setting, detect_base), pins);
    if (is_dsp_pin(led->pin))
        kvdsp_gpio_config(pins.dsp_control, led->pin);
    ata_emit_event(led, event::hook_down);
    return led;
}

} // namespace gw::portwarden
