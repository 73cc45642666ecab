#include "portwarden/gsm/sms_commands.h"

#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

constexpr std::string_view info_command = "INFO";
constexpr std::string_view reset_command = "RESET";
constexpr std::string_view reboot_command = "REBOOT";
constexpr size_t max_reply_length = 255;
constexpr auto pause_after_reset = 2s;

// In any case and at any place: a mistyped command still holds the real password.
std::string without_password(std::string text)
{
    for (const std::string_view word : {reset_command, reboot_command}) {
        const size_t at = ifind(text, word);
        if (at != std::string::npos && at + word.size() < text.size())
            text = text.substr(0, at + word.size()) + ' ' + log_mask;
    }
    return text;
}

// The word, any one character, and the administrator's password.
bool is_authorised(std::string_view text, std::string_view word)
{
    return text.starts_with(word) && text.size() > word.size() &&
           getsyscfg_nonempty("ADMIN_PASSWORD") == text.substr(word.size() + 1);
}

std::string info_reply()
{
    const auto fact = [](std::string_view key) { return getsyscfg(key).value_or(""); };
    const std::string reply = fact("@version") + format("LAN=%s\n", fact("@eth0_ip").c_str()) +
                              format("PC=%s\n", fact("@eth1_ip").c_str());
    return reply.substr(0, max_reply_length);
}

} // namespace

void handle_sms(gsm_module& module, const decoded_sms& sms)
{
    LOG_TRACE("src num is: %s\nSMS=[%s]", sms.sender.c_str(), without_password(sms.text).c_str());
    gsm_modem& modem = *module.modem;
    if (istarts_with(sms.text, info_command)) {
        if (sms.sender_is_number)
            modem.commands.send_sms(modem, sms.sender, info_reply());
    } else if (is_authorised(sms.text, reset_command)) {
        LOG_TRACE("reseting...");
        if (syscfg_reset() < 0)
            LOG_SYS_ERROR();
        // Only the modem waits. A sleeping loop would keep the radios keyed past their limit.
        at_queue_pause(modem, pause_after_reset);
    } else if (is_authorised(sms.text, reboot_command)) {
        LOG_TRACE("rebooting...");
    }
}

} // namespace gw::portwarden
