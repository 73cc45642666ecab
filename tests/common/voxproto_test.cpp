#include "common/voxproto.h"

#include "common/inet.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

byte_vector name_field(std::string name)
{
    name.resize(32);
    return to_vector(bytes_of(name));
}

const media_fmt g729{"g729", 18, 0x2000, 8000, 10, 80, 2, 10};
const byte_vector g729_wire =
    join({name_field("g729"), hex("12 00200000 00 401f0000 0a00 5000 0200 0a00 00")});
const byte_vector channel_wire =
    hex("07000000 01000000 03 0a000001 1388 000000000000 c0a80102 2710 000000000000");

template <typename Record>
byte_vector encoded(int (*encode)(const Record&, byte_writer&), const Record& record)
{
    byte_vector buffer(2048, 0xee);
    byte_writer out{buffer};
    const int size = encode(record, out);
    EXPECT_EQ(size, static_cast<int>(out.size()));

    byte_writer too_small{byte_span{buffer}.last(out.size() - 1)};
    EXPECT_EQ(encode(record, too_small), -1);
    return to_vector(out.written());
}

TEST(voxproto, channel_info_on_the_wire)
{
    channel_info info{.channel_id = 7,
                      .rtp_session_id = 1,
                      .mode = channel_sends | channel_receives,
                      .local_rtp = make_address(0x0a000001, 5000),
                      .remote_rtp = make_address(0xc0a80102, 10000)};
    EXPECT_EQ(encoded(encode_channel_info, info), channel_wire);
    info.format = g729;
    const byte_vector wire = join({channel_wire, g729_wire});
    EXPECT_EQ(encoded(encode_channel_info, info), wire);

    byte_reader in{wire};
    channel_info decoded;
    ASSERT_EQ(decode_channel_info(in, decoded), 84);
    EXPECT_EQ(decoded.channel_id, 7);
    EXPECT_EQ(decoded.mode, 3);
    EXPECT_EQ(endpoint_text(decoded.remote_rtp.value()), "192.168.1.2:10000");
    EXPECT_FALSE(decoded.local_rtcp);
    EXPECT_EQ(decoded.format, g729);
}

TEST(voxproto, channel_info_has_a_whole_format_or_none)
{
    const byte_vector wire = join({channel_wire, g729_wire, hex("ffff")});
    for (size_t size = 0; size <= wire.size(); ++size) {
        const byte_vector cut = to_vector(byte_view{wire}.first(size));
        byte_reader in{cut};
        channel_info info;
        const bool whole = size == 33 || size >= 84;
        EXPECT_EQ(decode_channel_info(in, info), whole ? static_cast<int>(size) : -1) << size;
        EXPECT_EQ(info.format.has_value(), size >= 84) << size;
    }
}

TEST(voxproto, gateway_info_on_the_wire)
{
    const byte_vector wire =
        join({name_field("gw"), hex("0000 02"), hex("01"), name_field("dsp"), hex("02"), g729_wire,
              g729_wire, hex("03"), name_field("keys"), hex("00")});
    const media_gateway_info info{
        "gw", 0, {{device_kind::audio, "dsp", {g729, g729}}, {device_kind::input, "keys", {}}}};
    EXPECT_EQ(encoded(encode_media_gateway_info, info), wire);

    media_gateway_info decoded;
    byte_reader in{wire};
    ASSERT_EQ(decode_media_gateway_info(in, decoded), static_cast<int>(wire.size()));
    EXPECT_EQ(encoded(encode_media_gateway_info, decoded), wire);

    byte_reader cut{byte_view{wire}.first(wire.size() - 1)};
    EXPECT_EQ(decode_media_gateway_info(cut, decoded), -1);
    EXPECT_EQ(decoded.devices.size(), 1u);
}

TEST(voxproto, records_beyond_the_capacity_are_passed_over)
{
    media_gateway_info info;
    info.devices.resize(20, {device_kind::data, "t38", {}});
    info.devices[0].formats.resize(17, g729);
    byte_vector wire(4096);
    byte_writer out{wire};
    encode_media_gateway_info(info, out);

    byte_reader in{out.written()};
    ASSERT_GT(decode_media_gateway_info(in, info), 0);
    ASSERT_EQ(info.devices.size(), 16u);
    EXPECT_EQ(info.devices[0].formats.size(), 16u);
    EXPECT_EQ(info.devices[1].name, "t38");
}

TEST(voxproto, names_stay_inside_their_field)
{
    const byte_vector wire = encoded(encode_media_fmt, media_fmt{.name = std::string(40, 'n')});
    EXPECT_EQ(to_vector(byte_view{wire}.first(32)), name_field(std::string(31, 'n')));

    const byte_vector unterminated(51, 'x');
    byte_reader in{unterminated};
    media_fmt format;
    ASSERT_EQ(decode_media_fmt(in, format), 51);
    EXPECT_EQ(format.name, std::string(32, 'x'));
}

TEST(voxproto, formats_match_by_fixed_payload_type_or_by_name)
{
    EXPECT_EQ(media_fmt_compare({"g729a", 18}, g729), 0);
    EXPECT_EQ(media_fmt_compare({"g729", 255}, g729), 0);
    EXPECT_EQ(media_fmt_compare({"one", 255}, {"other", 255}), -1);
}

} // namespace
} // namespace gw::test
