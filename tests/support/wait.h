// Waiting, in real time, for something that another process or the kernel does.
#pragma once

#include "platform/clock.h"

#include <thread>

namespace gw::test {

// Long enough for a sanitised build on a busy machine. Only a failing test waits this long.
inline constexpr std::chrono::milliseconds patience = 20s;

template <typename Condition>
bool eventually(Condition holds, std::chrono::milliseconds limit = patience)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace gw::test
