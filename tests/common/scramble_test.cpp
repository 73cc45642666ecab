#include "common/scramble.h"

#include "tests/support/hex.h"
#include "tests/support/scrambler_settings.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace scramble;

TEST(scramble, xtea_gives_the_published_vectors_at_32_cycles_and_fast_runs_8)
{
    configure_scramblers();
    constexpr fast_key counting{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
    const struct {
        fast_key key;
        unsigned cycles;
        const char* clear;
        const char* enciphered;
    } cases[] = {
        {counting, 32, "4142434445464748 4141414141414141", "497df3d072612cb5 e78f2d13744341d8"},
        {{}, 32, "4142434445464748", "a0390589f8b8efa5"},
        {{}, 8, "0000000000000000", "2fca0cf416428170"},
        {load_fast_key().value(), 8, "4142434445464748", "1b9ad7139fda0a14"},
    };
    for (const auto& c : cases) {
        byte_vector data = hex(c.clear);
        EXPECT_EQ(fast_encrypt(c.key, data, data, c.cycles), data.size());
        EXPECT_EQ(data, hex(c.enciphered));
        EXPECT_EQ(fast_decrypt(c.key, data, data, c.cycles), data.size());
        EXPECT_EQ(data, hex(c.clear));
    }
    byte_vector ragged(9);
    EXPECT_EQ(fast_decrypt({}, ragged, ragged), -1);
}

TEST(scramble, rc4_gives_the_key_stream_of_rfc_6229)
{
    rc4_state state;
    rc4_setup(state, hex("0102030405"));
    byte_vector stream(4096 + 16);
    rc4_crypt(state, byte_span{stream}.first(7));
    rc4_crypt(state, byte_span{stream}.subspan(7));
    EXPECT_EQ(to_vector(byte_view{stream}.first(16)), hex("b2396305f03dc027ccc3524a0a1118a8"));
    EXPECT_EQ(to_vector(byte_view{stream}.last(16)), hex("ff25b58995996707e51fbdf08b34d875"));

    byte_vector without_key(8);
    rc4_datagram("", without_key);
    EXPECT_EQ(without_key, hex("de188941a3375d3a")); // that of a key of zeros
}

TEST(scramble, et263_transforms)
{
    const struct {
        int type;
        int depth;
        const char* shuffled;
    } cases[] = {
        {1, 40, "0607 0405 0203 0001 08090a"}, {1, 7, "0203 0001 0405060708090a"},
        {2, 40, "09080706050403020100 0a"},    {2, 5, "03020100 0405060708090a"},
        {3, 40, "0203 0001 0607 0405 08090a"}, {4, 40, "0100 0302 0504 0706 0908 0a"},
        {4, 2, "0100 02030405060708090a"},
    };
    const byte_vector clear = hex("000102030405060708090a");
    for (const auto& c : cases) {
        byte_vector data = clear;
        EXPECT_EQ(et263_transform(c.type)->encode(data, c.depth), 0);
        EXPECT_EQ(data, hex(c.shuffled)) << c.type << " " << c.depth;
        EXPECT_EQ(et263_transform(c.type)->decode(data, c.depth), 0);
        EXPECT_EQ(data, clear);
    }
    byte_vector data = hex("000102");
    EXPECT_EQ(convert_16_ops.encode(data, 3), -1);
    EXPECT_EQ(convert_8_ops.encode(data, -5), -1);
    EXPECT_EQ(convert_16_ops.encode(data, 40), 0);
    EXPECT_EQ(data, hex("000102"));
}

TEST(scramble, vos_datagrams)
{
    const std::string password = "\1\2\3\4\5"; // the key stream begins b2 39 63
    const byte_vector wire = hex("4b53 0000 0001 0007 00 02 3432 e17033");
    EXPECT_EQ(vos_crypt_encrypt("42", password, bytes_of("SIP")), wire);
    const vos_datagram parsed = vos_parse(wire).value();
    EXPECT_EQ(parsed.id, "42");
    EXPECT_EQ(text_of(vos_crypt_decrypt(parsed, password)), "SIP");

    for (const char* bad :
         {"4b54 0000 0001 0007 00 02 3432 e17033", "4b53 0000 0001 0008 00 02 3432 e17033",
          "4b53 0000 0001 0007 00 06 3432 e17033", "4b53 0000 0001 0000"})
        EXPECT_FALSE(vos_parse(hex(bad))) << bad;
    EXPECT_FALSE(vos_crypt_encrypt("42", password, byte_vector(65532)));
}

TEST(scramble, avs_datagrams)
{
    configure_scramblers();
    const avs_table table = load_avs_table().value();
    // Row 2 is 20 to 2f, and the column wraps after sixteen bytes.
    const byte_vector clear = hex("000000000000000000000000000000ff");
    const byte_vector wire = hex("02 80 a0b5 a2a3a4a5a6a7a8a9aaabacadaeaf a05e");
    EXPECT_EQ(TKPT_Secret(table, 2, 0x80, clear), wire);
    avs_header header{};
    EXPECT_EQ(TKPT_DeSecret(table, wire, header), clear);
    EXPECT_FALSE(TKPT_DeSecret(table, byte_view{wire}.first(19), header));
    EXPECT_EQ(header.length, 20);
    EXPECT_FALSE(TKPT_DeSecret(table, hex("0000 0005"), header));
}

TEST(scramble, n2c_datagrams)
{
    configure_scramblers();
    const n2c_maps maps = load_n2c_maps().value();
    byte_vector data = hex("00102030ff 00000000");
    EXPECT_EQ(n2c_map_encrypt(maps, data, 6), -1);
    EXPECT_EQ(n2c_map_encrypt(maps, data, 0), -1);
    EXPECT_EQ(n2c_map_encrypt(maps, data, 5), 9);
    EXPECT_EQ(data, hex("0001 0005 0313233302"));
    EXPECT_EQ(n2c_map_decrypt(maps, data), 5);
    EXPECT_EQ(to_vector(byte_view{data}.first(5)), hex("00102030ff"));

    for (const char* bad : {"0001 0004 03132333", "0002 0005 0313233302", "0001 0006 0313233302"}) {
        data = hex(bad);
        EXPECT_EQ(n2c_map_decrypt(maps, data), -1);
        EXPECT_EQ(data, hex(bad));
    }
}

TEST(scramble, ecm_swaps_halves_and_repeats_its_pad)
{
    const ecm_pad pad = make_ecm_pad("abc");
    EXPECT_EQ(text_of(pad), "900150983cd24fb0d6963f7d28e17f72"); // RFC 1321
    const byte_vector clear = join({byte_vector(32), hex("1212")});
    byte_vector data = clear;
    EXPECT_EQ(ecm_encrypt(pad, data), 34);
    EXPECT_EQ(data, join({pad, hex("1811")}));
    ecm_decrypt(pad, data);
    EXPECT_EQ(data, clear);
}

TEST(scramble, a_missing_or_malformed_setting_loads_nothing)
{
    EXPECT_FALSE(load_fast_key() || load_avs_table() || load_n2c_maps());
    configure({"FAST_CRYPT_KEY=0001", "AVS_CRYPT_TABLE=" + std::string(8192, 'x'),
               "N2C_CRYPT_MAP=" + std::string(512, '0')});
    EXPECT_FALSE(load_fast_key() || load_avs_table() || load_n2c_maps());
}

} // namespace
} // namespace gw::test
