// The AT commands that the module knows. Each step below gets them in upper case, without "AT".
#include "boardsim/gsm_module.h"
#include "common/text.h"

#include <algorithm>

namespace gw::boardsim {
namespace {

constexpr int max_tpdu = 164;
constexpr size_t imei_digits = 15;
constexpr int32_t line_speeds[] = {0, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The answers to +CPAS. A call that is dialled counts as ringing until it is answered.
enum class activity { ready = 0, ringing = 3, in_call = 4 };

bool made_of(std::string_view text, std::string_view characters)
{
    return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// What stands between `before` and `after`; empty when the text has another form.
std::string_view between(std::string_view text, std::string_view before, std::string_view after)
{
    if (!text.starts_with(before) || !text.substr(before.size()).ends_with(after))
        return {};
    return text.substr(before.size(), text.size() - before.size() - after.size());
}

} // namespace

gsm_module::result gsm_module::execute(const std::string& command)
{
    if (!command.starts_with("AT"))
        return std::nullopt;
    const std::string_view body = std::string_view{command}.substr(2);
    if (body.empty())
        return "OK";
    if (body == "E0" || body == "E1") {
        on_->echo = body == "E1";
        return "OK";
    }
    if (const result code = execute_call_command(body))
        return code;
    if (const result code = execute_makers_command(body))
        return code;
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos)
        return execute_query(body);
    return execute_setting(body.substr(0, equals), body.substr(equals + 1));
}

gsm_module::result gsm_module::execute_call_command(std::string_view command)
{
    call_state& call = on_->call;
    if (command == "H") {
        call = call_state::none;
        return "OK";
    }
    if (command == "A") {
        if (call == call_state::incoming)
            call = call_state::connected;
        return call == call_state::connected ? "OK" : "NO CARRIER";
    }
    if (made_of(between(command, "D", ";"), "0123456789*#+ABC")) {
        if (call != call_state::none)
            return "ERROR";
        call = call_state::outgoing;
        return "OK";
    }
    if (const auto key = between(command, "+VTS=", ""); made_of(key, "0123456789*#ABCD"))
        return call == call_state::connected && key.size() == 1 ? "OK" : "ERROR";
    return std::nullopt;
}

gsm_module::result gsm_module::execute_query(std::string_view command)
{
    if (command == "+CGMM")
        return inform(flavour_ == module_flavour::simcom ? "SIMCOM_SIM900" : "+CGMM: MTK2");
    if (command == "+CREG?")
        return inform("+CREG: 0,1");
    if (command == "+CSQ")
        return inform("+CSQ: 24,0");
    if (command == "+COPS?")
        return inform("+COPS: 0,0,\"Test Network\"");
    if (command == "+CLIR?")
        return inform(format("+CLIR: %d,4", on_->restriction));
    if (command == "+CPAS") {
        const activity status = on_->call == call_state::none        ? activity::ready
                                : on_->call == call_state::connected ? activity::in_call
                                                                     : activity::ringing;
        return inform(format("+CPAS: %d", static_cast<int>(status)));
    }
    return std::nullopt;
}

// Messages come at once and as PDUs from the start, as if that were the stored profile.
gsm_module::result gsm_module::execute_setting(std::string_view name, std::string_view value)
{
    const int32_t number = parse_int(value).value_or(-1);
    if (name == "+CMGS" && number > 0 && number <= max_tpdu) {
        on_->awaited_pdu = number;
        return "";
    }
    if (name == "+CLIP" && (number == 0 || number == 1)) {
        on_->shows_caller = number == 1;
        return "OK";
    }
    if (name == "+CLIR" && number >= 0 && number <= 2) {
        on_->restriction = number;
        return "OK";
    }
    if ((name == "+IPR" && std::ranges::count(line_speeds, number) > 0) ||
        (name == "+CMGF" && number == 0) || (name == "+CNMI" && made_of(value, "0123,")))
        return "OK";
    return std::nullopt;
}

// The other maker's commands fail but are no fault: a gateway may try them on any module.
gsm_module::result gsm_module::execute_makers_command(std::string_view command)
{
    const bool mtk = flavour_ == module_flavour::mtk;
    if (command.starts_with("+CBAND="))
        return !mtk && between(command, "+CBAND=\"", "\"").size() > 1 ? "OK" : "ERROR";
    if (command == "+ESIMS?")
        return mtk ? inform("+ESIMS: 1") : "ERROR";
    if (command == "+EGMR=0,7")
        return mtk ? inform("+EGMR: \"" + imei_ + '"') : "ERROR";
    if (made_of(between(command, "+ESLT=", ""), "0123456789,"))
        return mtk ? "OK" : "ERROR";
    if (const auto imei = between(command, "+EGMR=1,7,\"", "\""); !imei.empty()) {
        if (!mtk || imei.size() != imei_digits || !made_of(imei, "0123456789"))
            return "ERROR";
        imei_ = imei;
        return "OK";
    }
    return std::nullopt;
}

} // namespace gw::boardsim
