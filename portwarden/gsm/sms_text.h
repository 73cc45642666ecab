// The text codings of an SMS (3GPP TS 23.038): UCS-2, and seven bits to a character.
#pragma once

#include "common/bytes.h"

#include <string>

namespace gw::portwarden {

// Writes big-endian UCS-2 until the text or the room ends, or a character has no UCS-2 form, and
// returns the bytes written. A broken sequence ends it too, but returns 0.
size_t utf8toucs2(std::string_view text, byte_writer& out);

std::string ucs2toutf8(byte_view ucs2);

constexpr size_t packed_size(size_t septets)
{
    return (septets * 7 + 7) / 8;
}

// Each septet is taken for ASCII. Gives no more of them than `packed` holds.
std::string bit7toascii(byte_view packed, size_t septets);

// `fill_bits` zero bits come first, to align the text after a user data header.
byte_vector asciitobit7(std::string_view text, unsigned fill_bits = 0);

} // namespace gw::portwarden
