#include "portwarden/gsm/at_queue.h"

#include "portwarden/gsm/gsm_module.h"

namespace gw::portwarden {
namespace {

constexpr auto reply_timeout = 55s;
constexpr auto short_delay = 500ms;
constexpr int sms_attempts = 3;
// Anybody can ask for a reply, and faster than replies leave. Calls wait in the same queue.
constexpr int max_queued_messages = 16;
constexpr std::string_view sms_echo = "AT+CMGS";
constexpr std::string_view text_sms_sent = "%CMGSS";

constexpr std::string_view atcmd_table[] = {
    "ATA", "ATH", "ATD", "AT+CGMM", "AT+CREG?", "AT+CSQ", "AT+CPAS",
};

void gsm_atd(gsm_modem& modem, std::string_view number)
{
    gsm_push_command(modem, format("ATD%s;", std::string{number}.c_str()));
}

void gsm_vts(gsm_modem& modem, char key)
{
    gsm_push_command(modem, format("AT+VTS=%c", key), short_delay);
}

void gsm_send_cmd(gsm_modem& modem)
{
    at_queue& queue = modem.queue;
    if (queue.awaiting || queue.commands.empty())
        return at_queue_pause(modem, default_command_delay);

    atcmd command = std::move(queue.commands.front());
    queue.commands.pop_front();
    serial_write(*modem.owner.serial, command.text, command.terminator);
    at_queue_pause(modem, command.delay);
    if (!command.awaited_reply.empty()) {
        queue.awaiting = std::move(command);
        start_timer(*queue.no_response_timer, timer_once);
    }
}

void end_wait(at_queue& queue)
{
    queue.awaiting.reset();
    queue.echo_seen = false;
    stop_timer(*queue.no_response_timer);
}

void cmd_no_response(gsm_modem& modem)
{
    end_wait(modem.queue);
}

// The announcement makes the module prompt for the PDU.
void push_sms_attempt(gsm_modem& modem, const atcmd& pdu)
{
    gsm_push_command2(modem, {.text = format("AT+CMGS=%d", static_cast<int>(pdu.sms_pdu_length)),
                              .delay = short_delay,
                              .terminator = at_terminator::carriage_return});
    gsm_push_command2(modem, pdu);
}

bool is_sms_pdu(const atcmd& command)
{
    return istarts_with(command.awaited_reply, sms_echo);
}

// A PDU that is next in the queue counts too: its announcement is out, and may be echoed, or
// refused, before the PDU follows.
atcmd* awaiting_command(at_queue& queue)
{
    if (queue.awaiting)
        return &*queue.awaiting;
    if (!queue.commands.empty() && is_sms_pdu(queue.commands.front()))
        return &queue.commands.front();
    return nullptr;
}

void sms_attempt_failed(gsm_modem& modem, atcmd pdu)
{
    if (!modem.queue.awaiting) // there is no prompt to send it to
        modem.queue.commands.pop_front();
    end_wait(modem.queue);
    if (--pdu.sms_retries > 0)
        push_sms_attempt(modem, pdu);
}

} // namespace

void load_atcmd_set(gsm_modem& modem)
{
    modem.commands = {
        .table = atcmd_table, .dial = gsm_atd, .send_dtmf = gsm_vts, .send_sms = send_sms_pdu};
}

std::string_view getcmd(const gsm_modem& modem, at_index index)
{
    return modem.commands.table[static_cast<size_t>(index)];
}

void at_queue_start(gsm_modem& modem)
{
    modem.queue.pump_timer = create_timer(default_command_delay, {modem, gsm_send_cmd});
    modem.queue.no_response_timer = create_timer(reply_timeout, {modem, cmd_no_response});
    start_timer(*modem.queue.pump_timer, timer_once);
}

void at_queue_pause(gsm_modem& modem, std::chrono::milliseconds duration)
{
    app_timer& pump = *modem.queue.pump_timer;
    // The delay of the command sent last may still be running, and the module needs all of it.
    if (pump.node.armed && pump.node.expiry >= platform::now() + duration)
        return;
    set_timer_interval(pump, duration);
    start_timer(pump, timer_once);
}

void gsm_push_command(gsm_modem& modem, std::string_view text, std::chrono::milliseconds delay)
{
    gsm_push_command2(modem, {.text = std::string{text}, .delay = delay});
}

void gsm_push_command2(gsm_modem& modem, atcmd command)
{
    if (command.delay < 0ms)
        command.delay = default_command_delay;
    modem.queue.commands.push_back(std::move(command));
}

void gsm_push_command3(gsm_modem& modem, at_index index, std::chrono::milliseconds delay)
{
    gsm_push_command(modem, getcmd(modem, index), delay);
}

void gsm_match_awaited_reply(gsm_modem& modem, std::string_view line)
{
    at_queue& queue = modem.queue;
    const atcmd* command = awaiting_command(queue);
    if (!command)
        return;
    if (!queue.echo_seen) {
        queue.echo_seen = istarts_with(line, command->awaited_reply);
        if (queue.echo_seen && istarts_with(command->awaited_reply, text_sms_sent))
            end_wait(queue);
        return;
    }
    if (!is_sms_pdu(*command))
        return;

    // "+CMS ERROR" is how the network's refusal comes (3GPP TS 27.005, 3.2.5).
    if (line.starts_with("ERROR") || line.starts_with("+CMS ERROR"))
        sms_attempt_failed(modem, *command);
    else if (line.starts_with("OK") && queue.awaiting)
        end_wait(queue);
}

int send_sms_pdu(gsm_modem& modem, std::string_view number, std::string_view text)
{
    if (number.empty() || text.empty() ||
        std::ranges::count_if(modem.queue.commands, is_sms_pdu) >= max_queued_messages)
        return -1;
    const byte_vector pdu = pdu_encode(text, number, sms_kind::utf8);
    if (pdu.empty())
        return -1;

    std::string digits;
    for (const uint8_t octet : pdu)
        digits += format("%02X", octet);
    push_sms_attempt(modem, {.text = digits,
                             .awaited_reply = std::string{sms_echo},
                             .terminator = at_terminator::ctrl_z,
                             .sms_retries = sms_attempts,
                             .sms_pdu_length = pdu.size() - 1}); // without the service centre
    return 0;
}

void gsm_cdv(gsm_modem& modem, std::string_view number)
{
    gsm_push_command(modem, format("AT+CDV%s", std::string{number}.c_str()));
}

int send_sms_text(gsm_modem& modem, std::string_view number, std::string_view text)
{
    if (number.empty() || text.empty())
        return -1;
    gsm_push_command2(modem, {.text = format("AT%%CMGS=\"%s\"", std::string{number}.c_str()),
                              .delay = short_delay,
                              .terminator = at_terminator::carriage_return});
    gsm_push_command2(modem, {.text = std::string{text},
                              .awaited_reply = std::string{text_sms_sent},
                              .terminator = at_terminator::ctrl_z});
    return 0;
}

} // namespace gw::portwarden
