/*
 * Collects the bytes of the serial line into commands and makes up the reply to each. An
 * unfinished command waits in pending_ for the next call. Dialling, answering and hanging up
 * change call_status, which a later AT+CPAS reports.
 */
#include "tests/portwarden/support/fake_module.h"

#include "common/text.h"

#include <utility>

namespace gw::test {
namespace {

constexpr char ctrl_z = 0x1a;

std::string line(const std::string& text)
{
    return "\r\n" + text + "\r\n";
}

} // namespace

std::string fake_module::receive(std::string_view bytes)
{
    std::string said;
    for (const char byte : bytes) {
        // A carriage return ends a command and Ctrl-Z ends the PDU of an SMS. Line feeds are
        // dropped.
        if (byte != '\r' && byte != ctrl_z) {
            if (byte != '\n')
                pending_ += byte;
            continue;
        }
        const std::string command = std::exchange(pending_, {});
        // Recorded before the test for mute, so a silent module still shows what it was sent.
        commands.push_back(command);
        if (mute || command.empty())
            continue;
        said += echo ? command + '\r' : "";
        said += byte == ctrl_z ? line(sms_result) : answer(command);
    }
    return said;
}

std::string fake_module::answer(const std::string& command)
{
    // The prompt has no line end after it, unlike the other answers.
    if (command.starts_with("AT+CMGS="))
        return "\r\n" + sms_prompt;
    if (command.starts_with("ATD") && !dials)
        return line("ERROR");

    std::string information;
    if (command == "AT+CGMM")
        information = line(model);
    else if (command == "AT+CREG?")
        information = line(format("+CREG: 0,%d", registration));
    else if (command == "AT+CPAS")
        information = line(format("+CPAS: %d", call_status));
    else if (command == "ATA")
        call_status = 4;
    else if (command == "ATH")
        call_status = 0;
    else if (command.starts_with("ATD"))
        call_status = 2;
    return information + line("OK");
}

} // namespace gw::test
