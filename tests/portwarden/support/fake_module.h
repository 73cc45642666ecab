// A GSM module as its serial line shows it: it echoes each command and answers it at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gw::test {

class fake_module {
public:
    // Takes bytes from the line, and returns what the module says to them.
    std::string receive(std::string_view bytes);

    bool mute = false;
    bool echo = true;
    std::string model = "SIMCOM_SIM900";
    int registration = 1; // as in +CREG
    int call_status = 0;  // as in +CPAS
    std::string sms_prompt = "> ";
    std::string sms_result = "OK";
    bool dials = true;

    // Every command so far. An SMS's PDU is one too.
    std::vector<std::string> commands;

private:
    std::string answer(const std::string& command);

    std::string pending_;
};

} // namespace gw::test
