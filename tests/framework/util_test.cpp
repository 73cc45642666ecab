#include "framework/util.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::ElementsAre;

TEST(util, wide_texts_stay_within_their_bytes)
{
    byte_vector room(7, 0xee);
    EXPECT_EQ(strto16bit(room, "a\xe9z"), 2U);
    EXPECT_THAT(room, ElementsAre('a', 0, 0xe9, 0, 0, 0, 0xee));

    const byte_vector unended{'a', 0, 0, 0x80, 'x'};
    EXPECT_EQ(strlen16bit(unended), 2U);
    EXPECT_THAT(strdup16bit(unended), ElementsAre('a', 0, 0, 0x80, 0, 0));
    EXPECT_EQ(strcmp16bit(unended, room), 0x8000 - 0xe9);
    EXPECT_EQ(strcmp16bit(unended, strdup16bit(unended)), 0);
}

TEST(util, the_quick_comparison_misses_no_difference)
{
    const std::string text = "abcdefg";
    for (size_t length = 1; length <= text.size(); ++length) {
        const std::string a = text.substr(0, length);
        EXPECT_EQ(qnstrcmp(a, a), 0);
        for (size_t at = 0; at < length; ++at)
            EXPECT_NE(qnstrcmp(a, std::string{a}.replace(at, 1, "#")), 0);
    }
    EXPECT_EQ(qnstrcmp("abcd", "a"), 3);
    EXPECT_EQ(qnstrcmp("", ""), -1);
}

TEST(util, the_hash_takes_characters_as_signed)
{
    EXPECT_EQ(r5_hash(""), 0U);
    EXPECT_EQ(r5_hash("ab"), ((1552U + 6) * 11 + 1568 + 6) * 11);
    EXPECT_EQ(r5_hash("\xff"), static_cast<uint32_t>((-16 - 1) * 11));
}

TEST(util, the_checksum_agrees_with_rfc_1071)
{
    EXPECT_EQ(in_chksum(byte_vector{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x0d22);
    EXPECT_EQ(in_chksum(byte_vector{0xff, 0xff, 0x02}), 0xfffd);
    EXPECT_EQ(in_chksum({}), 0xffff);
}

} // namespace
} // namespace gw::test
