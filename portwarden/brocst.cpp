#include "portwarden/brocst.h"

#include "portwarden/config.h"

namespace gw::portwarden {
namespace {

constexpr std::string_view state_name = "BROCST STATE";
constexpr auto key_timeout = 15s;

extern const ata_state_table<brocst> brocst_off_state;
extern const ata_state_table<brocst> brocst_on_state;

int collect_key(brocst& broadcast, char key)
{
    ata_append_input(broadcast, key);
    return _ata_load_state(broadcast, state_name, broadcast.table, key_timeout, input_rule::keep);
}

int forget_keys(brocst& broadcast)
{
    return _ata_load_state(broadcast, state_name, broadcast.table);
}

int switch_on(brocst& broadcast)
{
    write_gpio(broadcast.pins, broadcast.control_pin, level_high);
    if (broadcast.auto_off_time > 0ms)
        start_timer(*broadcast.auto_off_timer, timer_once);
    return _ata_load_state(broadcast, state_name, brocst_on_state);
}

int switch_off(brocst& broadcast)
{
    write_gpio(broadcast.pins, broadcast.control_pin, level_low);
    stop_timer(*broadcast.auto_off_timer);
    return _ata_load_state(broadcast, state_name, brocst_off_state);
}

void brocst_exp(brocst& broadcast)
{
    switch_off(broadcast);
}

int brocst_on_code_pound(brocst& broadcast)
{
    return broadcast.input == broadcast.on_code ? switch_on(broadcast) : forget_keys(broadcast);
}

int brocst_off_code_pound(brocst& broadcast)
{
    return broadcast.input == broadcast.off_code ? switch_off(broadcast) : forget_keys(broadcast);
}

// Both codes are collected alike.
constexpr auto brocst_on_code_key = collect_key;
constexpr auto brocst_off_code_key = collect_key;
constexpr auto brocst_on_code_timeout = forget_keys;
constexpr auto brocst_off_code_timeout = forget_keys;

constexpr ata_state_table<brocst> brocst_off_state = {
    {event::radio_key.digit, brocst_on_code_key},
    {event::radio_key.star, brocst_on_code_key},
    {event::radio_key.pound, brocst_on_code_pound},
    {event::timed_out, brocst_on_code_timeout},
};

constexpr ata_state_table<brocst> brocst_on_state = {
    {event::radio_key.digit, brocst_off_code_key},
    {event::radio_key.star, brocst_off_code_key},
    {event::radio_key.pound, brocst_off_code_pound},
    {event::timed_out, brocst_off_code_timeout},
};

} // namespace

std::unique_ptr<brocst> brocst_create(const context& shared)
{
    const config_value on_code = getsyscfg_nonempty("BROCST_ON_AUTH");
    const config_value off_code = getsyscfg_nonempty("BROCST_OFF_AUTH");
    if (!on_code || !off_code)
        return nullptr;

    auto broadcast = std::make_unique<brocst>();
    broadcast->on_code = *on_code;
    broadcast->off_code = *off_code;
    broadcast->auto_off_time = std::chrono::seconds{number_or(getsyscfg("BROCST_EXP"), 0)};
    broadcast->auto_off_timer = create_timer(broadcast->auto_off_time, {*broadcast, brocst_exp});
    broadcast->control_pin = number_or(getsyscfg("BROCST_CTL"), 0);
    broadcast->pins = {.gpio = shared.gpio.get()};

    join_group(*broadcast, shared.groups, number_or(getsyscfg("BROCST_GROUP"), 0),
               member_type::broadcast);
    broadcast->awaits_secret = callback<bool()>{[] { return true; }}; // any key may begin a code
    ata_state_machine_init(*broadcast);
    switch_off(*broadcast);
    return broadcast;
}

} // namespace gw::portwarden
