#include "common/bytes.h"

#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

TEST(bytes, a_read_past_the_end_fails_for_good)
{
    const byte_vector wire = hex("0102 0102 01020304 ff");
    byte_reader in{wire};
    EXPECT_EQ(in.le16(), 0x0201);
    EXPECT_EQ(in.be16(), 0x0102);
    EXPECT_EQ(in.be32(), 0x01020304u);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.le16(), 0);
    EXPECT_EQ(in.u8(), 0);
    EXPECT_TRUE(in.bytes(SIZE_MAX).empty());
    EXPECT_FALSE(in.ok());
}

TEST(bytes, a_write_past_the_end_fails_for_good)
{
    byte_vector buffer(5, 0xee);
    byte_writer out{buffer};
    out.be32(0x01020304);
    out.le16(0xffff);
    out.u8(0xff);
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(buffer, hex("01020304 ee"));
}

TEST(text, a_pattern_is_never_a_format)
{
    EXPECT_EQ(expand_pattern("/tmp/%s%n%d.%d", 7), "/tmp/%s%n7.%d");
}

TEST(text, numbers_have_the_targets_width)
{
    EXPECT_EQ(leading_int("99999999999"), INT32_MAX);
    EXPECT_EQ(leading_uint("-1"), UINT32_MAX);
    EXPECT_EQ(leading_uint("0x8010 pin", 0), 0x8010u);
    EXPECT_EQ(parse_int("-12"), -12);
    for (const char* bad : {"", "12x", "4294967296"})
        EXPECT_FALSE(parse_int(bad)) << bad;
}

} // namespace
} // namespace gw::test
