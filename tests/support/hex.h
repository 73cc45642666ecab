// Wire bytes written out by hand.
#pragma once

#include "common/bytes.h"
#include "common/text.h"

namespace gw::test {

// hex("80 00 1234"): blanks are for the reader.
inline byte_vector hex(std::string digits)
{
    std::erase(digits, ' ');
    const std::string bytes = from_hex(digits).value();
    return {bytes.begin(), bytes.end()};
}

inline byte_vector to_vector(byte_view bytes)
{
    return {bytes.begin(), bytes.end()};
}

inline byte_vector join(std::initializer_list<byte_view> pieces)
{
    byte_vector whole;
    for (const byte_view piece : pieces)
        whole.insert(whole.end(), piece.begin(), piece.end());
    return whole;
}

} // namespace gw::test
