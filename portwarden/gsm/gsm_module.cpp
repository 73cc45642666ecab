#include "portwarden/gsm/gsm_module.h"

#include "portwarden/audio/dsp.h"
#include "portwarden/log.h"
#include "portwarden/vox_link.h"

namespace gw::portwarden {
namespace {

constexpr int default_channel = 2;
constexpr auto talk_limit = 30s;

config_value lan_address()
{
    if (config_value ppp = getsyscfg_nonempty("@ppp0_ip"))
        return ppp;
    return get_syscfg("@%s_ip", getsyscfg("LAN_PORT_DEV").value_or("").c_str());
}

config_value pc_address()
{
    return getsyscfg("@eth1_ip");
}

struct star_command {
    std::string_view keys;
    config_value (*address)();
    std::string_view language;
};

constexpr star_command star_commands[] = {
    {"*00", lan_address, "zh_CN"},
    {"*01", lan_address, "en_US"},
    {"*02", pc_address, "zh_CN"},
};

void gsm_module_callback(gsm_module& module, int, int)
{
    const auto message = read_dsp_message(module.control, module.read_failures);
    if (!message)
        return;
    if (!message->is_key) {
        LOG_TRACE("receive dsp msg: %x", message->type);
    } else if (!message->is_in_band() || !module.detector.voice) {
        log_detected_key(*message, !gsm_module_is_connected(module));
        gsm_module_processKey(module, message->key_code());
    }
}

void gsm_active_timeout(gsm_module& module)
{
    ata_emit_event(module, event::active_timed_out);
}

} // namespace

void gsm_module_processKey(gsm_module& module, int code)
{
    if (const auto key = key_of_code(code)) {
        log_key(code, *key, !gsm_module_is_connected(module));
        ata_emit_event(module, event::gsm_key(*key));
    }
}

int handle_star_cmd(gsm_module& module, std::string_view keys)
{
    for (const star_command& command : star_commands) {
        if (keys != command.keys)
            continue;
        const config_value address = command.address();
        module.player.language = command.language;
        dsp_play_digit(module.player, has_text(address) ? *address : "0");
        return star_cmd_spoken;
    }
    return star_cmd_none;
}

std::unique_ptr<gsm_module> gsm_module_create(context& shared, int unit)
{
    auto module = std::make_unique<gsm_module>();
    module->unit = unit;
    module->channel = number_or(getsyscfg("GSM_CHANNEL"), default_channel);
    LOG_TRACE("!!! gsm_module create: %d!!!!", module->channel);
    if (!open_dsp_control(module->control, module->channel, {*module, gsm_module_callback}))
        return nullptr;

    const int control = module->control.get();
    module->pins = {.gpio = shared.gpio.get(), .dsp_control = control};
    register_audio(shared.players, module->player, module->channel);
    module->player.control = control;
    dtmf_encode_detect(control, true);
    dtmf_detect_init(module->detector, module->channel, control, {*module, gsm_module_processKey});

    module->serial = serial_init(*module);
    if (!module->serial)
        return nullptr;
    module->modem = gsm_init(*module);
    module->led = create_configured_led(getsyscfg("GSM_LED"), module->pins);

    const int group_number = number_or(getsyscfg("GSM_GROUP"), 0);
    join_group(*module, shared.groups, group_number, member_type::gsm);
    module->awaits_secret = {*module, gsm_module_awaits_password};
    vox_grouping(*module, group_number, opt_stop, "type=GSM");

    module->talk_timer = create_timer(talk_limit, {*module, gsm_active_timeout});
    ata_state_machine_init(*module);
    gsm_module_enter_idle(*module);
    return module;
}

} // namespace gw::portwarden
