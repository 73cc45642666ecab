#include "sigagent/ua/rfc2833.h"

#include <algorithm>

namespace gw::sigagent {
namespace {

// By event code.
constexpr std::string_view keys = "0123456789*#ABCD";
constexpr std::string_view keys_that_we_send = keys.substr(0, 12);

constexpr size_t payload_size = 4;
constexpr int packets_per_event = 5;
constexpr int duration_step = 160;
constexpr int full_duration = 480;
constexpr int end_bit = 0x80;

} // namespace

std::optional<rfc2833_event> rfc2833_create_event(char digit)
{
    const size_t code = keys_that_we_send.find(digit);
    if (code == std::string_view::npos)
        return std::nullopt;
    return rfc2833_event{.code = static_cast<uint8_t>(code)};
}

int rfc2833_fill_buffer(rfc2833_event& event, std::string& payload)
{
    if (event.count >= packets_per_event)
        return -1;
    const int duration = std::min(++event.count * duration_step, full_duration);
    const int flags = duration == full_duration ? end_bit : 0;
    payload = {static_cast<char>(event.code), static_cast<char>(flags | event.volume),
               static_cast<char>(duration >> 8), static_cast<char>(duration)};
    return duration;
}

std::optional<char> rfc2833_digit(std::string_view payload)
{
    if (payload.size() < payload_size)
        return std::nullopt;
    const auto code = static_cast<uint8_t>(payload.front());
    return code < keys.size() ? std::optional{keys[code]} : std::nullopt;
}

} // namespace gw::sigagent
