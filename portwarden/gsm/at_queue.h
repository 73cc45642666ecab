// The modem's queue of AT commands, which go out one at a time, each followed by its own delay.
#pragma once

#include "framework/timer.h"

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gw::portwarden {

struct gsm_modem;

inline constexpr std::chrono::milliseconds default_command_delay = 1s;

// What follows the text of a command.
enum class at_terminator : char { line_end = 0, carriage_return = '\r', ctrl_z = 0x1a };

// The rows of the command table.
enum class at_index { answer, hang_up, dial, model, registration, signal, call_status };

struct atcmd {
    std::string text;
    std::chrono::milliseconds delay = default_command_delay; // until the next command may go
    std::string awaited_reply;                               // empty for none
    at_terminator terminator = at_terminator::line_end;

    // Of an SMS. They travel with the command, since several messages may be queued at once.
    int sms_retries = 0;
    size_t sms_pdu_length = 0;
};

// What differs between families of modules.
struct atcmd_set {
    std::span<const std::string_view> table;
    void (*dial)(gsm_modem&, std::string_view number);
    void (*send_dtmf)(gsm_modem&, char key);
    int (*send_sms)(gsm_modem&, std::string_view number, std::string_view text);
};

struct at_queue {
    std::deque<atcmd> commands;
    timer_ptr pump_timer;
    timer_ptr no_response_timer;
    std::optional<atcmd> awaiting; // the command whose reply holds the queue
    bool echo_seen = false;
};

void load_atcmd_set(gsm_modem& modem);
std::string_view getcmd(const gsm_modem& modem, at_index index);

// Creates the queue's timers and starts the pump.
void at_queue_start(gsm_modem& modem);
// Sends nothing for at least this long.
void at_queue_pause(gsm_modem& modem, std::chrono::milliseconds duration);

// A negative delay means the default.
void gsm_push_command(gsm_modem& modem, std::string_view text,
                      std::chrono::milliseconds delay = default_command_delay);
void gsm_push_command2(gsm_modem& modem, atcmd command);
void gsm_push_command3(gsm_modem& modem, at_index index,
                       std::chrono::milliseconds delay = default_command_delay);

// Takes a line from the module that nothing else claimed.
void gsm_match_awaited_reply(gsm_modem& modem, std::string_view line);

// Queues an SMS, with three attempts. -1 when there is no number or no text, or too many wait.
int send_sms_pdu(gsm_modem& modem, std::string_view number, std::string_view text);

// Dialling and sending for the family of modules that takes an SMS as text. Not in any set yet.
void gsm_cdv(gsm_modem& modem, std::string_view number);
int send_sms_text(gsm_modem& modem, std::string_view number, std::string_view text);

} // namespace gw::portwarden
