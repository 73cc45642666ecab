// The board with the standard wiring, and the programs' way of reading its nodes.
#pragma once

#include "platform/board.h"
#include "platform/root.h"
#include "tests/support/hex.h"
#include "tests/support/scratch_root.h"
#include "tests/system/support/board.h"

#include <fcntl.h>
#include <gmock/gmock.h>

namespace gw::test {

using platform::device_request_word;
using platform::open_device;
using testing::ElementsAre;
using testing::StartsWith;

inline sim_board wired_board(const std::vector<std::string>& options = {})
{
    configure({standard_wiring()});
    return sim_board{options};
}

// Empty when nothing comes.
inline byte_vector read_next(const unique_fd& file, std::chrono::milliseconds limit = patience)
{
    pollfd entry{.fd = file.get(), .events = POLLIN};
    byte_vector data(4096);
    const ssize_t size =
        platform::poll({&entry, 1}, limit) > 0 ? ::read(file.get(), data.data(), data.size()) : 0;
    data.resize(static_cast<size_t>(std::max<ssize_t>(size, 0)));
    return data;
}

inline void write_all(const unique_fd& file, byte_view data)
{
    ASSERT_EQ(::write(file.get(), data.data(), data.size()), std::ssize(data));
}

// Reads on until the text has come, and returns all that was read.
inline std::string read_until(const unique_fd& file, std::string_view text)
{
    std::string all;
    for (bool more = true; more && !contains(all, text);) {
        const byte_vector data = read_next(file);
        all += text_of(data);
        more = !data.empty();
    }
    EXPECT_THAT(all, testing::HasSubstr(std::string{text}));
    return all;
}

} // namespace gw::test
