// The texts that a line of sigagent sends to its client.
#include "portwarden/sfcli.h"

#include "platform/syscfg.h"

namespace gw::portwarden {
namespace {

struct line_command {
    std::string_view prefix;
    event_kind<std::string_view> event;
};

constexpr line_command COMMAND[] = {
    {"dl", event::line_dial_tone},
    {"wt", event::line_ring_back},
    {"bz", event::line_busy},
    {"rg", event::line_ring},
    {"ss", event::line_stop_tone},
    {"fw", event::line_forward},
    {"idle", event::line_idle},
    {"FAIL", event::line_unregistered},
    {"CONNECTED", event::line_connected},
    {"dial", event::line_dial},
};

bool consume_prefix(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

void set_registered(sfcli& client, bool registered)
{
    client.registered = registered;
    setsyscfg("WD_TIMER", registered ? "1000" : "100");
    setsyscfg(format("STATUS_LINE%d", client.index), registered ? "LOGIN" : "LOGOUT");
}

// The far end has heard our report.
void take_echo(sfcli& client, floor_state echoed)
{
    if (client.floor == echoed)
        stop_timer(*client.report_timer);
}

// Both return whether the text was a report.
bool take_word_report(sfcli& client, std::string_view word)
{
    if (word.starts_with("ACTIVE"))
        ata_emit_event(client, event::ptt_in(floor_word::active));
    else if (word.starts_with("INACTIVE"))
        ata_emit_event(client, event::ptt_in(floor_word::inactive));
    else if (word.starts_with("active"))
        take_echo(client, floor_state::taken);
    else if (word.starts_with("inactive"))
        take_echo(client, floor_state::free);
    else
        return word.starts_with("KEEPALIVE");
    return true;
}

// The whole text counts: "10" and "11" are the keys "*" and "#", and must not key the radios.
bool take_digit_report(sfcli& client, std::string_view digit)
{
    if (digit == "1")
        ata_emit_event(client, event::ptt_in(floor_word::active));
    else if (digit == "0")
        ata_emit_event(client, event::ptt_in(floor_word::inactive));
    else
        return digit == "2";
    return true;
}

bool take_report(sfcli& client, std::string_view line)
{
    if (client.ptt_info_mode == report_format::digits && consume_prefix(line, "DTMF "))
        return take_digit_report(client, line);
    return consume_prefix(line, "PTT ") && take_word_report(client, line);
}

} // namespace

void process_qov_info(sfcli& client, std::string_view line)
{
    line = chop(line);
    for (const line_command& command : COMMAND) {
        if (consume_prefix(line, command.prefix)) {
            ata_emit_event(client, command.event(line));
            return;
        }
    }

    if (line.starts_with("SVRD")) {
        set_registered(client, true);
    } else if (line.starts_with("RSIP")) {
        ata_emit_event(client, event::line_unregistered({}));
        set_registered(client, false);
    } else if (take_report(client, line)) {
        client.keepalive_counter = keepalive_periods;
    }
}

} // namespace gw::portwarden
