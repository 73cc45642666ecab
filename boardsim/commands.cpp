// The console's commands: what the outside world does to the board.
#include "boardsim/board.h"
#include "common/text.h"

namespace gw::boardsim {
namespace {

constexpr char help[] =
    R"(radioN press|release        the push-to-talk input of radio1, radio2 or radio3
radioN|gsm keys 1234#       DTMF keys, 100 ms on and 100 ms off
radioN|gsm say FILE.wav     speak the file into the channel
radioN|gsm record FILE.wav  keep what the gateway plays on the channel, until "record off"
gsm ring NUMBER             the other party calls
gsm answer|hangup           the other party answers, hangs up
gsm sms NUMBER TEXT         a message arrives
gsm pdu HEX                 the same, as it is coded
gsm mute|unmute             the module stops and resumes talking
help, quit
)";

constexpr char unknown[] = "unknown command; try help";

// Takes the first word off `rest`.
std::string_view take_word(std::string_view& rest)
{
    // Without a blank, the word is all of rest, and rest becomes empty. A blank in front would
    // give an empty word, so rest must come trimmed.
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
    rest = trim(rest.substr(word.size()));
    return word;
}

complaint radio_command(board& b, size_t radio, std::string_view verb, std::string_view rest)
{
    if ((verb != "press" && verb != "release") || !rest.empty())
        return unknown;
    b.pins.set_pressed(radio, verb == "press");
    return {};
}

complaint gsm_command(gsm_module& gsm, std::string_view verb, std::string_view rest)
{
    if (verb == "ring")
        return gsm.ring(rest);
    if (verb == "sms") {
        const std::string_view sender = take_word(rest);
        return gsm.deliver_sms(sender, rest);
    }
    // ring and sms have taken their arguments by now, and of the other verbs only pdu has one:
    // "answer now" is unknown, and so is "pdu" alone, which falls through to the last test.
    if (!rest.empty())
        return verb == "pdu" ? gsm.deliver_pdu(rest) : unknown;
    if (verb == "answer")
        return gsm.answer();
    if (verb == "hangup")
        return gsm.hang_up();
    if (verb != "mute" && verb != "unmute")
        return unknown;
    gsm.set_muted(verb == "mute");
    return {};
}

complaint audio_command(board& b, int channel, std::string_view verb, const std::string& rest)
{
    // The number is checked before it becomes an index, for channels has entries 0 to 3 only.
    if (channel < 0 || channel >= dsp_channel_count)
        return format("the DSP has no channel %d", channel);
    if (rest.empty())
        return "the argument is missing; try help";
    audio_line& line = b.channels[static_cast<size_t>(channel)].line();
    if (verb == "keys")
        return line.press_keys(rest);
    if (verb == "say")
        return line.say(rest);
    // The word off ends the recording, so a file of that name must be given as ./off.
    if (rest != "off")
        return line.record(rest);
    line.stop_recording();
    return {};
}

complaint port_command(board& b, std::string_view rest)
{
    const auto& ports = b.pins.wired().ports;
    const std::string_view name = take_word(rest);
    const std::string_view verb = take_word(rest);
    // The first radio_count ports are the radios, so i serves as the radio's index too, and any
    // port after them is taken for the GSM module. "radio1 keys 12#" is split into radio1, keys
    // and 12#; the three sound verbs go to the port's DSP channel, whichever kind of port it is.
    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name != name)
            continue;
        if (verb == "keys" || verb == "say" || verb == "record")
            return audio_command(b, ports[i].channel, verb, std::string{rest});
        return i < radio_count ? radio_command(b, i, verb, rest) : gsm_command(b.gsm, verb, rest);
    }
    return unknown;
}

} // namespace

std::string board_command(board& b, std::string_view line)
{
    if (line == "help")
        return std::string{help} + "ok";
    if (line == "quit") {
        // board_run() looks at the flag again only after it has flushed the terminal, so this
        // answer still has its chance to go out.
        b.quitting = true;
        return "ok";
    }
    const complaint why = port_command(b, line);
    return why.empty() ? "ok" : "error: " + why;
}

} // namespace gw::boardsim
