// Short messages as the network codes them (3GPP TS 23.040), service centre address first.
#pragma once

#include "common/bytes.h"

#include <chrono>
#include <optional>
#include <string>

namespace gw::boardsim {

// The types of an address.
inline constexpr uint8_t international_number = 0x91;
inline constexpr uint8_t unknown_number = 0x81;

// Digits, perhaps after a "+".
bool is_phone_number(std::string_view text);

// An SMS-DELIVER: in 7 bits when the text reads the same in ASCII and in the GSM alphabet, else in
// UCS-2. None when the sender is no number, or the text is not UTF-8 that fits one message.
std::optional<byte_vector> encode_deliver(std::string_view sender, std::string_view text,
                                          std::chrono::sys_seconds sent);

struct submitted_sms {
    std::string number;
    std::string text; // UTF-8, without the user data header

    bool operator==(const submitted_sms&) const = default;
};

// None unless the PDU is an SMS-SUBMIT in which every length is right.
std::optional<submitted_sms> decode_submit(byte_view pdu);

// The length that AT commands give for a PDU, which leaves out the service centre.
size_t tpdu_length(byte_view pdu);

} // namespace gw::boardsim
