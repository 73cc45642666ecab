// The commands that set the GSM module up, and the timers that repeat them and poll it.
#include "portwarden/gsm/gsm_module.h"
#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

constexpr auto info_interval = 5s;
constexpr auto status_poll_interval = 1500ms;
constexpr auto line_setup_interval = 10s;
constexpr auto clir_delay = 40s;
constexpr auto clir_interval = 30s;
constexpr auto clir_command_delay = 3s;
constexpr auto settings_interval = 50s;
constexpr size_t imei_length = 15;

// Once for each registration.
void gsm_set_default_settings(gsm_modem& modem)
{
    if (modem.registration != registration_state::logged_in || modem.defaults_set)
        return;
    modem.defaults_set = true;
    gsm_push_command3(modem, at_index::signal, 5s);
    gsm_push_command(modem, "AT+CNMI=2,2,,1", 2s);
    gsm_push_command(modem, "AT+CMGF=0", 3s);
    gsm_push_command(modem, "AT+CLIP=1");

    set_timer_interval(*modem.clir_timer, clir_delay);
    start_timer(*modem.clir_timer, timer_once);
    start_timer(*modem.settings_timer, timer_once);
}

void get_gsm_info(gsm_modem& modem)
{
    modem.info_toggle = !modem.info_toggle;
    gsm_set_default_settings(modem);
    if (modem.queue.commands.size() <= 1)
        gsm_push_command3(modem, modem.info_toggle ? at_index::registration : at_index::signal);
}

void bps_setting(gsm_modem& modem)
{
    gsm_push_command(modem, format("AT+IPR=%d", modem.owner.serial->speed), 1500ms);
}

void gsm_band_setting(gsm_modem& modem)
{
    const config_value model = getsyscfg("GSM_MODULE");
    if (model && model->starts_with("SIMCOM")) {
        const std::string band = getsyscfg("GSM_BAND").value_or(default_band);
        gsm_push_command(modem, format("AT+CBAND=\"%s\"", band.c_str()), 2s);
    } else if (model != "") { // empty until the module has named itself
        stop_timer(*modem.band_timer);
    }
}

void gsm_clir_checking(gsm_modem& modem)
{
    if (!getsyscfg_flag("CALLER_ANONYMOUS"))
        return gsm_show_caller_id(modem);
    gsm_push_command(modem, "AT+CLIR=1", clir_command_delay);
    gsm_push_command(modem, "AT+CLIR?", clir_command_delay);
    set_timer_interval(*modem.clir_timer, clir_interval);
    start_timer(*modem.clir_timer, timer_once);
}

void df_settings_checking(gsm_modem& modem)
{
    const bool operator_missing = !getsyscfg_nonempty("GSM_CUR_OPER");
    const bool sim_missing = !getsyscfg_nonempty("GSM_SIM");
    if (operator_missing)
        gsm_push_command(modem, "AT+COPS?");
    if (sim_missing)
        gsm_push_command(modem, "AT+ESIMS?");
    if (operator_missing || sim_missing)
        start_timer(*modem.settings_timer, timer_once);
}

void gsm_state_checking(gsm_modem& modem)
{
    gsm_push_command3(modem, at_index::call_status);
}

} // namespace

void gsm_create_setup_timers(gsm_modem& modem)
{
    modem.info_timer = create_timer(info_interval, {modem, get_gsm_info});
    modem.status_poll_timer = create_timer(status_poll_interval, {modem, gsm_state_checking});
    modem.speed_timer = create_timer(line_setup_interval, {modem, bps_setting});
    modem.band_timer = create_timer(line_setup_interval, {modem, gsm_band_setting});
    modem.clir_timer = create_timer(clir_delay, {modem, gsm_clir_checking});
    modem.settings_timer = create_timer(settings_interval, {modem, df_settings_checking});
    start_timer(*modem.info_timer, timer_repeat);
}

void gsm_start_line_setup(gsm_modem& modem)
{
    bps_setting(modem);
    start_timer(*modem.speed_timer, timer_repeat);
    start_timer(*modem.band_timer, timer_repeat);
}

void gsm_set_up_mtk(gsm_modem& modem)
{
    gsm_push_command(modem, "AT+ESIMS?");
    if (const config_value imei = getsyscfg("GSM_IMEI"); imei && imei->size() == imei_length)
        gsm_push_command(modem, format("AT+EGMR=1,7,\"%s\"", imei->c_str()));
    gsm_push_command(modem, "AT+EGMR=0,7");
    LOG_CHECK_POINT();
    gsm_push_command(modem, "AT+ESLT=5,0");
    gsm_push_command(modem, "AT+ESLT=4,50");
}

void gsm_show_caller_id(gsm_modem& modem)
{
    gsm_push_command(modem, "AT+CLIR=0", clir_command_delay);
}

} // namespace gw::portwarden
