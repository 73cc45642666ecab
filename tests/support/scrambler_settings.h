// Keys and tables for the scramblers, simple enough to work their output by hand.
#pragma once

#include "common/text.h"
#include "tests/support/scratch_root.h"

namespace gw::test {

// The fast key and the avs table count up from 0, the n2c map adds 3, and the ecm key is "abc".
inline std::string scrambler_settings()
{
    const auto counting = [](int first, int count) {
        std::string digits;
        for (int i = 0; i < count; ++i)
            digits += format("%02x", (first + i) & 0xff);
        return digits;
    };
    return "FAST_CRYPT_KEY=" + counting(0, 16) + "\nAVS_CRYPT_TABLE=" + counting(0, 4096) +
           "\nN2C_CRYPT_MAP=" + counting(3, 256) + "\nECM_CRYPT_KEY=abc";
}

inline void configure_scramblers()
{
    configure({scrambler_settings()});
}

} // namespace gw::test
