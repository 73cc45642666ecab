// Small utilities: texts of 16-bit units, a quick comparison, a hash and the Internet checksum.
#pragma once

#include "common/bytes.h"

namespace gw {
inline namespace framework {

// A 16-bit text is bytes, low byte first and at any alignment. It ends at its zero unit, or with
// its bytes.
size_t strlen16bit(byte_view text);
int strcmp16bit(byte_view a, byte_view b);
byte_vector strdup16bit(byte_view text);
// Both cut what does not fit, and end the text with a zero unit. strto16bit returns its length.
byte_span strcpy16bit(byte_span destination, byte_view source);
size_t strto16bit(byte_span destination, std::string_view text);

// 0 when equal, except that two empty texts give -1. Tries the likeliest differences first.
int qnstrcmp(std::string_view a, std::string_view b);

uint32_t r5_hash(std::string_view text);

// RFC 1071, over words taken low byte first: write the result with le16.
uint16_t in_chksum(byte_view data);

// The name of a code address. Always null: the programs carry no symbol table.
const char* addr_to_name(const void* address);

} // namespace framework
} // namespace gw
