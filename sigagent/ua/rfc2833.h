// A DTMF digit as the telephone-event payloads of RFC 2833, which an INFO can carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw::sigagent {

inline constexpr char telephone_event_type[] = "audio/telephone-event";

struct rfc2833_event {
    uint8_t code = 0;
    int count = 0;      // packets made so far
    uint8_t volume = 7; // -7 dBm0
};

// None for anything but a decimal digit, '*' and '#'.
std::optional<rfc2833_event> rfc2833_create_event(char digit);

// Writes the four bytes of the next packet, and returns its duration; -1 after the fifth.
int rfc2833_fill_buffer(rfc2833_event& event, std::string& payload);

// The key that a received payload names; none when it is short, or no DTMF.
std::optional<char> rfc2833_digit(std::string_view payload);

} // namespace gw::sigagent
