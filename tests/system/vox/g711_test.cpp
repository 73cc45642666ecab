/*
 * Compares our G.711 conversions with spandsp's over their whole input range, so no table entry or
 * segment boundary goes unchecked.
 */
#include "common/g711.h"

#include <gtest/gtest.h>

#include <cstdint>

// In this order.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>

#include <spandsp/g711.h>

namespace gw::test {
namespace {

TEST(g711, agrees_with_spandsp_for_every_sample_and_every_code)
{
    // The counter is an int because an int16_t could never exceed INT16_MAX to end the loop; the
    // same holds for uint8_t below.
    for (int value = INT16_MIN; value <= INT16_MAX; ++value) {
        const auto sample = static_cast<int16_t>(value);
        ASSERT_EQ(linear2alaw(sample), linear_to_alaw(sample)) << value;
        ASSERT_EQ(linear2ulaw(sample), linear_to_ulaw(sample)) << value;
    }
    for (int value = 0; value <= UINT8_MAX; ++value) {
        const auto code = static_cast<uint8_t>(value);
        ASSERT_EQ(alaw2linear(code), alaw_to_linear(code)) << value;
        ASSERT_EQ(ulaw2linear(code), ulaw_to_linear(code)) << value;
        ASSERT_EQ(alaw2ulaw(code), alaw_to_ulaw(code)) << value;
        ASSERT_EQ(ulaw2alaw(code), ulaw_to_alaw(code)) << value;
    }
}

} // namespace
} // namespace gw::test
