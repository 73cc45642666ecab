// What each line from the GSM module means.
#include "portwarden/gsm/gsm_module.h"
#include "portwarden/gsm/sms_commands.h"
#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

// Of "+CREG" (3GPP TS 27.007, 7.2).
constexpr int registered_at_home = 1;
constexpr int registered_roaming = 5;

using maybe_text = std::optional<std::string_view>;

// Empty when the line is shorter.
std::string_view from_offset(std::string_view line, size_t offset)
{
    return line.substr(std::min(offset, line.size()));
}

maybe_text text_after(std::string_view line, char mark)
{
    const size_t at = line.find(mark);
    return at == std::string_view::npos ? maybe_text{} : line.substr(at + 1);
}

maybe_text text_between(std::string_view line, char open, char close)
{
    const std::string_view rest = text_after(line, open).value_or("");
    const size_t end = rest.find(close);
    return end == std::string_view::npos ? maybe_text{} : rest.substr(0, end);
}

std::optional<int> number_after(std::string_view line, char mark)
{
    const maybe_text rest = text_after(line, mark);
    return rest ? std::optional<int>{leading_int(*rest)} : std::nullopt;
}

void gsm_set_login(gsm_modem& modem)
{
    if (std::exchange(modem.registration, registration_state::logged_in) !=
        registration_state::logged_in)
        setsyscfg("GSM_STATUS", "LOGIN");
}

void ignore(gsm_modem&, std::string_view) {}

void on_ring(gsm_modem& modem, std::string_view)
{
    gsm_set_login(modem);
    modem.owner.incoming = true;
    start_timer(*modem.status_poll_timer, timer_repeat);
    ata_emit_event(modem.owner.led, event::hook_up);
}

// A caller may give up before being answered, and the channel then never knew of the call.
void end_ringing(gsm_module& module)
{
    if (std::exchange(module.incoming, false))
        ata_emit_event(module.led, event::hook_down);
}

void on_model(gsm_modem& modem, std::string_view line)
{
    emit_event_to_gsm(modem, event::gsm_model(line));
}

// +CGMM: MTK2
void on_cgmm(gsm_modem& modem, std::string_view line)
{
    if (const std::string_view model = from_offset(line, 7); model.starts_with("MTK"))
        on_model(modem, model);
}

// +GMM: Model 237
void on_gmm(gsm_modem& modem, std::string_view line)
{
    if (from_offset(line, 6).starts_with("Model 237"))
        on_model(modem, "ME200");
}

void on_call_ended(gsm_modem& modem, std::string_view)
{
    end_ringing(modem.owner);
    ata_emit_event(modem.owner, event::gsm_drop_call);
    emit_event_to_gsm(modem, event::gsm_out_call);
    gsm_set_login(modem);
}

void on_call_connected(gsm_modem& modem, std::string_view)
{
    modem.call_status = call_status::connected;
    ata_emit_event(modem.owner, event::gsm_in_calling);
}

// +CREG: 0,1
void on_registration(gsm_modem& modem, std::string_view line)
{
    const maybe_text field = text_after(line, ',');
    if (!field)
        return;
    const int status = leading_int(*field);
    if (status == registered_at_home || status == registered_roaming) {
        stop_timer(*modem.reregister_timer);
        gsm_set_login(modem);
    } else if (modem.registration != registration_state::logged_out) {
        modem.registration = registration_state::logged_out;
        setsyscfg("GSM_STATUS", "LOGOUT");
        if (modem.sim_inserted)
            start_timer(*modem.reregister_timer, timer_once);
    }
}

// +CSQ: 23,0
void on_signal(gsm_modem&, std::string_view line)
{
    if (const maybe_text signal = text_between(line, ':', ','))
        setsyscfg("GSM_SIGNAL", *signal);
}

// +CPAS: 4
void on_call_status(gsm_modem& modem, std::string_view line)
{
    const std::optional<int> number = number_after(line, ':');
    if (!number)
        return;
    const call_status status{*number};
    const call_status previous = std::exchange(modem.call_status, status);

    if (status == call_status::ready) {
        end_ringing(modem.owner);
        emit_event_to_gsm(modem, event::gsm_idle);
        ata_emit_event(modem.owner, event::gsm_idle);
    } else if (status == call_status::connected && previous != status) {
        ata_emit_event(modem.owner, event::gsm_in_calling);
    } else if (status == call_status::ringing && modem.owner.incoming) {
        emit_event_to_gsm(modem, event::gsm_in_call);
        ata_emit_event(modem.owner, event::gsm_incoming);
    } else {
        ata_emit_event(modem.owner, event::gsm_in_used);
    }
}

// AT+IPR=38400
void on_speed_echo(gsm_modem& modem, std::string_view line)
{
    if (number_after(line, '=') == modem.owner.serial->speed)
        stop_timer(*modem.speed_timer);
}

// AT+CBAND="EGSM_DCS_MODE"
void on_band_echo(gsm_modem& modem, std::string_view line)
{
    if (from_offset(line, 10).starts_with(getsyscfg_nonempty("GSM_BAND").value_or(default_band)))
        stop_timer(*modem.band_timer);
}

// +CLIR: 1,0 says that the network does not offer hiding the caller id.
void on_clir(gsm_modem& modem, std::string_view line)
{
    stop_timer(*modem.clir_timer);
    if (from_offset(line, 9).starts_with('0'))
        gsm_show_caller_id(modem);
}

void take_sim_report(gsm_modem& modem, std::optional<int> inserted)
{
    if (!inserted)
        return;
    if (*inserted == 0 || *inserted == 1) {
        modem.sim_inserted = *inserted == 1;
        setsyscfg("GSM_SIM", modem.sim_inserted ? "INSERTED" : "NOT INSERTED");
    }
    modem.registration = registration_state::unknown;
}

// +CSMINS: 0,1
void on_csmins(gsm_modem& modem, std::string_view line)
{
    take_sim_report(modem, number_after(line, ','));
}

// +ESIMS: 1
void on_esims(gsm_modem& modem, std::string_view line)
{
    take_sim_report(modem, number_after(line, ' '));
}

void on_imei(gsm_modem&, std::string_view line)
{
    if (const maybe_text imei = text_between(line, '"', '"'))
        setsyscfg("GSM_IMEI", *imei);
}

void on_operator(std::string_view line)
{
    if (const maybe_text name = text_between(line, '"', '"')) {
        setsyscfg("GSM_CUR_OPER", *name);
        LOG_TRACE("currenr operator is %s", std::string{*name}.c_str());
    }
}

struct response {
    std::string_view prefix;
    void (*handler)(gsm_modem&, std::string_view line);
};

constexpr response notices[] = {
    {"RINGBACK", ignore},
    {"RING", on_ring},
    {"+CRING", on_ring},
    {"GTM900", on_model},
    {"SIMCOM", on_model},
    {"+CGMM", on_cgmm},
    {"+GMM", on_gmm},
    {"NO CARRIER", on_call_ended},
    {"NO ANSWER", on_call_ended},
    {"BUSY", on_call_ended},
    {"%CEND", on_call_ended},
    {"$HCEND", on_call_ended},
};

constexpr response reports[] = {
    {"%CCNT", on_call_connected},
    {"$HCCNT", on_call_connected},
    {"+CREG", on_registration},
    {"+CSQ", on_signal},
    {"+CPAS", on_call_status},
    {"+CLIP", ignore},
    {"CID", ignore},
    {"AT+IPR", on_speed_echo},
    {"AT+CBAND", on_band_echo},
    {"+CLIR", on_clir},
    {"+CSMINS", on_csmins},
    {"+ESIMS", on_esims},
    {"+EGMR", on_imei},
};

// Runs the first row that the line begins with, and says whether there was one.
bool dispatch(std::span<const response> rows, gsm_modem& modem, std::string_view line)
{
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const response& candidate) {
        return istarts_with(line, candidate.prefix);
    });
    if (row != rows.end())
        row->handler(modem, line);
    return row != rows.end();
}

void take_other_line(gsm_modem& modem, std::string_view line)
{
    if (!modem.queue.awaiting && istarts_with(line, "+COPS"))
        on_operator(line);
    else
        gsm_match_awaited_reply(modem, line);
}

void take_sms(gsm_serial& serial, std::string_view line)
{
    if (pdu_decode_to_utf8(line, serial.sms) == 0)
        handle_sms(serial.owner, serial.sms);
    else
        LOG_FAILED();
}

} // namespace

// The lines are never logged: a PDU may hold the administrator's password.
void parse_tty_info(gsm_serial& serial, std::string_view line)
{
    gsm_modem& modem = *serial.owner.modem;
    start_timer(*serial.silence_timer, timer_once);
    if (istarts_with(line, "+CMT") || istarts_with(line, "%CMT")) {
        serial.sms_follows = true;
        return;
    }

    dispatch(notices, modem, line);
    if (!dispatch(reports, modem, line))
        take_other_line(modem, line);
    if (std::exchange(serial.sms_follows, false))
        take_sms(serial, line);
    emit_event_to_gsm(modem, event::gsm_heart_beat);
}

} // namespace gw::portwarden
