#include "portwarden/ptt_port.h"

#include "portwarden/audio/dsp.h"
#include "portwarden/log.h"
#include "portwarden/vox_link.h"

namespace gw::portwarden {
namespace {

constexpr std::string_view state_name = "PTT STATE";
constexpr auto poll_interval = 10ms;
constexpr auto transmit_limit = 30s;
constexpr auto indication_delay = 500ms; // for the transmitter to come up
constexpr auto dialed_tone_length = 1s;
constexpr auto ended_tone_length = 2s;

extern const ata_state_table<ptt_port> ptt_out_inactive_state;
extern const ata_state_table<ptt_port> ptt_out_active_state;

// Every caller goes on to load a state whose time-out leads to release_radio.
void key_radio(ptt_port& port)
{
    port.release_pending = false;
    write_gpio(port.pins, port.output_pin, port.output_active_level);
    ata_emit_event(port.led, event::hook_up);
}

// A write that the driver refuses would leave the radio keyed, so the poller repeats it.
void write_release(ptt_port& port)
{
    const bool written =
        write_gpio(port.pins, port.output_pin, opposite(port.output_active_level)) == 0;
    if (!written && !port.release_pending)
        LOG_AT(level_failure, "ptt%d still keyed: its release failed", port.index + 1);
    else if (written && port.release_pending)
        LOG_AT(level_progress, "ptt%d released after all", port.index + 1);
    port.release_pending = !written;
}

void release_radio(ptt_port& port)
{
    write_release(port);
    ata_emit_event(port.led, event::hook_down);
}

void stop_indication_tone(ptt_port& port)
{
    if (std::exchange(port.tone_sounding, false))
        gen_tone(port.player, tone_indication | tone_off);
}

int transmit(ptt_port& port)
{
    key_radio(port);
    return _ata_load_state(port, state_name, ptt_out_active_state, transmit_limit);
}

int stop_transmitting(ptt_port& port)
{
    release_radio(port);
    return _ata_load_state(port, state_name, ptt_out_inactive_state);
}

int ptt_idle_ptt_out(ptt_port& port, floor_word word)
{
    stop_indication_tone(port); // the time-out that would have ended it is about to go
    if (word == floor_word::active) {
        transmit(port);
        emit_event_to_vox(port, opt_write);
    } else {
        stop_transmitting(port);
        emit_event_to_vox(port, opt_pause);
    }
    return 0;
}

int ptt_in_changed(ptt_port& port)
{
    if (port.input_active)
        port.mark = dial_mark::none;
    pass_floor(port, port.input_active ? floor_word::active : floor_word::inactive);
    if (port.mark == dial_mark::none)
        return 0;

    key_radio(port);
    return _ata_load_state(port, state_name, ptt_out_inactive_state, indication_delay,
                           input_rule::clear, event::indication);
}

int ptt_indication(ptt_port& port)
{
    const bool ended = port.mark == dial_mark::ended;
    gen_tone(port.player, tone_indication | (ended ? tone_call_ended : tone_call_started));
    port.tone_sounding = true;
    return _ata_load_state(port, state_name, ptt_out_inactive_state,
                           ended ? ended_tone_length : dialed_tone_length);
}

int ptt_indication_end(ptt_port& port)
{
    stop_indication_tone(port);
    release_radio(port);
    return 0;
}

int ptt_gsm_dialed(ptt_port& port)
{
    port.mark = dial_mark::dialed;
    return 0;
}

int ptt_gsm_drop(ptt_port& port)
{
    port.mark = dial_mark::ended;
    return ptt_indication(port);
}

int ptt_keyed_ptt_out(ptt_port& port, floor_word word)
{
    return word == floor_word::active ? transmit(port) : stop_transmitting(port);
}

int ptt_keyed_timeout(ptt_port& port)
{
    stop_transmitting(port);
    emit_event_to_vox(port, opt_pause);
    return 0;
}

constexpr ata_state_table<ptt_port> ptt_out_inactive_state = {
    {event::ptt_out, ptt_idle_ptt_out},
    {event::radio_ptt_in, ptt_in_changed},

    // The tones that tell the user how a GSM call goes
    {event::gsm_dialed, ptt_gsm_dialed},
    {event::gsm_drop, ptt_gsm_drop},
    {event::indication, ptt_indication},
    {event::timed_out, ptt_indication_end},
};

// A user who presses the key while the radio transmits takes no floor.
constexpr ata_state_table<ptt_port> ptt_out_active_state = {
    {event::ptt_out, ptt_keyed_ptt_out},
    {event::timed_out, ptt_keyed_timeout},
};

void ptt_state_send(ptt_port& port)
{
    port.input_active = port.stable_level == port.input_active_level;
    ata_emit_event(port.led, port.input_active ? event::hook_up : event::hook_down);
    ata_emit_event(port, event::radio_ptt_in);
    LOG_TRACE("ptt%d state=%d", port.index + 1, port.input_active);
}

// A new level counts once two readings in a row show it.
void ptt_poller(ptt_port& port)
{
    if (port.release_pending)
        write_release(port);
    const int reading = read_gpio(port.pins, port.input_pin);
    const int level = reading < 0 ? level_unknown : reading;
    if (level != level_unknown && level == port.previous_sample && level != port.stable_level) {
        port.stable_level = level;
        ptt_state_send(port);
    }
    port.previous_sample = level;
}

void ptt_processKey(ptt_port& port, int code, bool secret)
{
    if (const auto key = key_of_code(code)) {
        log_key(code, *key, secret);
        emit_event_to_group(port, event::radio_key(*key));
    }
}

void ptt_callback(ptt_port& port, int, int)
{
    const auto message = read_dsp_message(port.control, port.shared.radio_read_failures);
    if (!message || !message->is_key)
        return;
    const bool secret = group_awaits_secret(port.group);
    log_detected_key(*message, secret);
    ptt_processKey(port, message->key_code(), secret);
}

// "0" means active high, and everything else active low.
int active_level(const config_value& setting)
{
    return number_or(setting, 1) == 0 ? level_high : level_low;
}

void read_pin_settings(ptt_port& port)
{
    const int number = port.index + 1;
    port.input_pin = number_or(get_syscfg("PTT%d_IN", number), 0);
    port.input_active_level = active_level(get_syscfg("PTT%d_IN_ACTIVE", number));
    port.output_pin = number_or(get_syscfg("PTT%d_OUT", number), 0);
    port.output_active_level = active_level(get_syscfg("PTT%d_OUT_ACTIVE", number));
}

} // namespace

ptt_port::~ptt_port()
{
    release_radio(*this);
    stop_indication_tone(*this);
}

std::unique_ptr<ptt_port> ptt_create(context& shared, int index, int unit)
{
    auto port = std::make_unique<ptt_port>(shared);
    port->index = index;
    port->unit = unit;
    port->channel = number_or(get_syscfg("PTT%d_CHANNEL", index + 1), 0);
    LOG_TRACE("PTT%d(%d) create!", index, port->channel);

    // An earlier run may have died with the radio keyed. The pins are known before anything can
    // fail, so that even a port that does not come up releases its radio on the way out.
    read_pin_settings(*port);
    port->pins.gpio = shared.gpio.get();
    if (!open_dsp_control(port->control, port->channel, {*port, ptt_callback}))
        return nullptr;
    port->pins.dsp_control = port->control.get();
    release_radio(*port);

    register_audio(shared.players, port->player, port->channel);
    port->player.control = port->control.get();
    dtmf_encode_detect(port->control.get(), true);
    port->poll_timer = create_timer(poll_interval, {*port, ptt_poller});
    start_timer(*port->poll_timer, timer_repeat);
    port->led = create_configured_led(get_syscfg("PTT%d_LED", index + 1), port->pins);

    const int group_number = number_or(get_syscfg("PTT%d_GROUP", index + 1), 0);
    join_group(*port, shared.groups, group_number, member_type::radio);
    vox_grouping(*port, group_number, opt_pause, "type=PTT");
    ata_state_machine_init(*port);
    _ata_load_state(*port, state_name, ptt_out_inactive_state);
    return port;
}

} // namespace gw::portwarden
