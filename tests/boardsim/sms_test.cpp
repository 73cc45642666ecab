#include "boardsim/sms.h"

#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace std::chrono;
using namespace boardsim;

constexpr sys_seconds sent = sys_days{2024y / March / 9} + 17h + 5min + 41s;
const std::string centre = "07 91 5155100000f0";
const std::string stamp = "42 30 90 71 50 14 00";

TEST(sms, a_delivered_message_on_the_wire)
{
    EXPECT_EQ(encode_deliver("+46708251358", "hellohello", sent),
              hex(centre + "04 0b 91 6407281553f8 00 00" + stamp + "0a e8329bfd4697d9ec37"));
    // "@" has another code in the GSM alphabet.
    EXPECT_EQ(encode_deliver("1234", "a@", sent),
              hex(centre + "04 04 81 2143 00 08" + stamp + "04 0061 0040"));
    EXPECT_EQ(encode_deliver("1234", "é中", sent),
              hex(centre + "04 04 81 2143 00 08" + stamp + "04 00e9 4e2d"));
}

TEST(sms, only_a_number_can_send_and_only_what_fits)
{
    EXPECT_TRUE(encode_deliver("+" + std::string(20, '1'), std::string(160, 'x'), sent));
    EXPECT_TRUE(encode_deliver("1", std::string(70, '@'), sent));
    EXPECT_FALSE(encode_deliver("1", std::string(161, 'x'), sent));
    EXPECT_FALSE(encode_deliver("1", std::string(71, '@'), sent));
    EXPECT_FALSE(encode_deliver("1", "\xc3", sent));
    EXPECT_FALSE(encode_deliver("+", "x", sent));
    EXPECT_FALSE(encode_deliver("12a", "x", sent));
}

TEST(sms, submitted_messages_are_read)
{
    const std::pair<std::string, submitted_sms> cases[] = {
        {"00 11 00 0b 91 6407281553f8 00 00 aa 0a e8329bfd4697d9ec37",
         {"+46708251358", "hellohello"}},
        {"00 11 00 04 a1 2143 00 08 00 04 00e9 4e2d", {"1234", "é中"}},
        {centre + "01 00 01 81 f7 00 04 02 4142", {"7", "AB"}},
        {"00 41 00 01 81 f7 00 08 08 050003010201 0041", {"7", "A"}},
        {"00 41 00 01 81 f7 00 00 08 050003010201 82", {"7", "A"}},
    };
    for (const auto& [pdu, message] : cases)
        EXPECT_EQ(decode_submit(hex(pdu)), message) << pdu;
}

TEST(sms, a_submitted_message_with_any_wrong_field_is_refused)
{
    const byte_vector good = hex("00 11 00 03 a1 21f3 00 08 00 02 0041");
    ASSERT_TRUE(decode_submit(good));
    for (size_t size = 0; size < good.size(); ++size)
        EXPECT_FALSE(decode_submit(byte_view{good}.first(size))) << size;

    for (const char* pdu : {
             "00 10 00 03 a1 21f3 00 08 00 02 0041",   // not a submit
             "00 11 00 03 a1 2103 00 08 00 02 0041",   // no filler
             "00 11 00 04 a1 21f3 00 08 00 02 0041",   // the filler counted as a digit
             "00 11 00 03 21 21f3 00 08 00 02 0041",   // no address type
             "00 11 00 03 a1 21f3 00 08 00 01 0041",   // characters counted for octets
             "00 11 00 03 a1 21f3 00 08 00 03 004100", // half a character
             "00 01 00 03 a1 21f3 00 08 00 02 0041",   // a validity that was not announced
             "00 51 00 03 a1 21f3 00 08 00 02 0541",   // a header longer than the data
         })
        EXPECT_FALSE(decode_submit(hex(pdu))) << pdu;
}

} // namespace
} // namespace gw::test
