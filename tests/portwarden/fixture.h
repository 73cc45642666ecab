// The base of the tests that run the whole program in process.
#pragma once

#include "platform/kvdsp.h"
#include "tests/framework/loop_driver.h"
#include "tests/portwarden/support/rig.h"

#include <gmock/gmock.h>

#include <iostream>

namespace gw::test {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class portwarden_test : public testing::Test, public rig {
protected:
    portwarden_test() { keep_log(); }
    ~portwarden_test() override
    {
        constexpr size_t tail = 4000;
        if (const std::string text = log(); HasFailure())
            std::cerr << text.substr(text.size() - std::min(text.size(), tail));
    }

    // Which radios transmit: "-23".
    std::string on_air() const
    {
        std::string radios;
        for (int radio = 1; radio <= portwarden::radio_port_count; ++radio)
            radios += transmitting(radio) ? std::to_string(radio) : "-";
        return radios;
    }

    std::vector<uint32_t> take_tones(int channel)
    {
        return take_requests(channel, kvdsp::request_tone);
    }
};

} // namespace gw::test
