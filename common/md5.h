// MD5 of several pieces in a row.
#pragma once

#include "common/bytes.h"

#include <md5.h>

#include <array>
#include <initializer_list>

namespace gw {

inline std::array<uint8_t, MD5_DIGEST_LENGTH> md5(std::initializer_list<byte_view> pieces)
{
    MD5_CTX context;
    MD5Init(&context);
    for (const byte_view piece : pieces)
        MD5Update(&context, piece.data(), piece.size());
    std::array<uint8_t, MD5_DIGEST_LENGTH> digest;
    MD5Final(digest.data(), &context);
    return digest;
}

} // namespace gw
