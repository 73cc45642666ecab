// Reads the messages of a stream connection: each a 16-bit little-endian length, then its bytes.
#pragma once

#include "common/voxproto.h"
#include "platform/unique_fd.h"

#include <array>

namespace gw::vox {

class message_reader {
public:
    enum class status { waiting, complete, ended };

    // Never waits, and never reads beyond one message. A connection ends with end of file, with an
    // error, or with a length that the buffer cannot hold.
    status read(int fd);

    // After `complete`, until the next read. Never empty.
    byte_view message() const { return byte_view{payload_}.first(expected()); }

private:
    size_t expected() const { return byte_reader{length_}.le16(); }

    std::array<uint8_t, 2> length_{};
    size_t length_received_ = 0;
    std::array<uint8_t, vox_max_request> payload_{};
    size_t payload_received_ = 0;
};

// The next connection of a listening socket; none, and logged, on failure.
unique_fd accept_connection(int listener);

} // namespace gw::vox
