// SMS-SUBMIT and SMS-DELIVER in PDU mode (3GPP TS 23.040, 9.2.2), as far as portwarden needs them.
#pragma once

#include "common/bytes.h"

#include <string>

namespace gw::portwarden {

struct decoded_sms {
    uint8_t first_octet = 0;
    uint8_t smsc_address_type = 0;
    uint8_t pid = 0;
    uint8_t dcs = 0;
    std::string sender;
    bool sender_is_number = false; // and no name, which cannot be answered
    std::string time_stamp;        // the zone is in quarters of an hour
    std::string text;
};

// What a text to be sent consists of.
enum class sms_kind { ucs2 = 2, utf8 = 3, bit7 = 4 };

// An SMS-SUBMIT behind an empty service centre address, with as much of the text as one message
// holds. A bit7 text is packed already. Empty when the number is none.
byte_vector pdu_encode(std::string_view text, std::string_view number, sms_kind kind);

// Part `part`, from 1, of the concatenated message that carries the whole text. A bit7 text is not
// packed yet. Empty when there is no such part.
byte_vector pdu_udh_encode(std::string_view text, std::string_view number, sms_kind kind,
                           uint8_t reference, size_t part);

// Decodes a line of hexadecimal digits. -1, with the record cleared, unless it holds a whole
// SMS-DELIVER.
int pdu_decode_to_utf8(std::string_view line, decoded_sms& sms);

} // namespace gw::portwarden
