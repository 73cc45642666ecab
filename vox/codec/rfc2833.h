// Turns one DTMF digit into its train of telephone-event payloads (RFC 2833).
#pragma once

#include "common/bytes.h"

#include <optional>

namespace gw::vox {

// The keys, in the order of their event codes. The DSP numbers them the same way.
inline constexpr std::string_view dtmf_keys = "0123456789*#ABCD";

inline constexpr size_t rfc2833_payload_size = 4;

struct rfc2833_event {
    uint8_t code = 0;
    size_t packet_index = 0;
    uint8_t volume = 13; // -13 dBm0
};

// None for anything but a digit, "*" and "#".
std::optional<rfc2833_event> rfc2833_create_event(char key);

// Sleeps until the next payload is due, writes it and returns its duration; -1 after the last one.
int rfc2833_fill_buffer(rfc2833_event& event, byte_writer& out);

int rfc2833_destroy(std::optional<rfc2833_event>& event);

} // namespace gw::vox
