#include "tests/vox/device/device_user.h"
#include "vox/codec/formats.h"
#include "vox/device/kvdsp_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace vox;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string node = "/dev/kvdsp0";

class dsp : public testing::Test, protected vox_rig {
protected:
    media_device& voice()
    {
        if (!device_)
            device_ = kvdsp_init(0);
        return *device_;
    }
    void feed(std::initializer_list<byte_vector> frames)
    {
        for (const byte_vector& frame : frames)
            board.feed(node, frame);
        settle();
    }
    std::vector<byte_vector> written() { return board.take_written(node); }

private:
    device_ptr device_;
};

byte_vector digit(const char* blocks, uint32_t timestamp, uint32_t ssrc = 1, int type = 101)
{
    return build_rtp(
        {.payload_type = type, .timestamp = timestamp, .ssrc = ssrc, .payload = hex(blocks)});
}

TEST_F(dsp, which_nodes_give_a_device)
{
    board.nodes = {"/dev/kvdsp", "/dev/kvdsp15", "/dev/kvdsp16"};
    EXPECT_TRUE(kvdsp_init(0));
    EXPECT_FALSE(kvdsp_init(1));
    EXPECT_TRUE(kvdsp_init(15));
    EXPECT_FALSE(kvdsp_init(16));

    dsp_type = "ZZ99";
    EXPECT_FALSE(kvdsp_init(0));
    packet_interface = true;
    EXPECT_TRUE(kvdsp_init(0));
    driver_error = [](uint32_t code) { return code == kvdsp::request_dsp_type ? EINVAL : 0; };
    EXPECT_FALSE(kvdsp_init(0)); // the fake node has no major number to go by
    EXPECT_EQ(board.open_count("/dev/kvdsp"), 0U);
}

TEST_F(dsp, lists_only_the_preferred_formats)
{
    const auto names = [](int index) {
        const device_ptr device = kvdsp_init(index);
        std::string list;
        for (const media_fmt& format : device->info.formats)
            list += format.name + " ";
        return list;
    };
    EXPECT_EQ(names(0), "ulaw alaw g729a g729ab g729 gsm g7231 ");
    load_options({"--codec-preference=gsm:nope, alaw gsm !ulaw", "--codec-preference1=g729"});
    EXPECT_EQ(names(0), "gsm alaw ");
    EXPECT_EQ(names(1), "g729 ");
}

TEST_F(dsp, chooses_the_frames_per_packet)
{
    const struct {
        const char* option;
        const char* name;
        uint16_t requested;
        int effective; // -1: refused
    } cases[] = {
        {"--vad=0", "alaw", 0, 20},
        {"--vad=0", "alaw", 160, 160},
        {"--vad=0", "alaw", 200, -1},
        {"--vad=0", "alaw", 9, -1},
        {"--vad=0", "speex", 1, -1},
        {"--packetize-period=5", "alaw", 0, 20},
        {"--packetize-period=300", "g729", 0, 20},
        {"--packetize-period=50", "g7231", 0, 2},
        {"--packetize-period=50", "g729", 3, 3},
    };
    for (const auto& c : cases) {
        load_options({c.option});
        const device_user user{voice(), {.name = c.name, .frames_per_packet = c.requested}};
        EXPECT_EQ(user.channel < 0 ? -1 : user.format.frames_per_packet, c.effective)
            << c.option << ' ' << c.name << ' ' << c.requested;
    }
}

TEST_F(dsp, has_32_channels_and_refuses_those_that_are_not_open)
{
    media_device& device = voice();
    for (int number = 0; number < 32; ++number)
        ASSERT_EQ(device.ops->open(device, nullptr, 0, 3), number);
    EXPECT_EQ(device.ops->open(device, nullptr, 0, 3), -1);
    EXPECT_EQ(device.ops->write(device, 5, build_rtp({.payload = counting(80)})), -1); // no format
    EXPECT_EQ(device.ops->close(device, 5), 0);
    for (const int number : {-1, 5, 32}) {
        EXPECT_EQ(device.ops->close(device, number), -1);
        EXPECT_EQ(device.ops->getfmt(device, number), nullptr);
    }
    EXPECT_EQ(device.ops->open(device, nullptr, 0, 3), 5);
}

TEST_F(dsp, the_codec_follows_the_roles_and_each_role_has_one_holder)
{
    load_options({"--vad=1"});
    device_user first{voice(), g729_format};
    device_user second{voice(), alaw_format};
    int refusals = 2;
    driver_error = [&](uint32_t code) {
        return code == kvdsp::request_codec && refusals-- > 0 ? EAGAIN : 0;
    };
    ASSERT_EQ(first.start(device_readable | device_writable), 0);
    EXPECT_THAT(requested(kvdsp::request_vad), ElementsAre(1, 1));
    EXPECT_THAT(requested(kvdsp::request_codec), testing::Each(0x8010001a));
    EXPECT_EQ(second.start(device_readable), -1);
    EXPECT_EQ(second.start(device_writable), -1);
    EXPECT_EQ(second.write(build_rtp({.payload_type = 8, .payload = counting(80)})), -1);

    board.requests.clear();
    first.stop(device_readable);
    EXPECT_THAT(requested(kvdsp::request_codec), IsEmpty());
    first.stop(device_writable);
    EXPECT_THAT(requested(kvdsp::request_codec), ElementsAre(kvdsp::codec_disabled));

    driver_error = [](uint32_t code) { return code == kvdsp::request_codec ? EIO : 0; };
    EXPECT_EQ(second.start(device_readable), -1);
    driver_error = nullptr;
    EXPECT_EQ(first.start(device_readable), 0);
}

TEST_F(dsp, g711_is_written_as_frames_of_80_swapped_bytes)
{
    device_user user{voice(), alaw_format};
    const byte_vector packet =
        build_rtp({.payload_type = 8, .timestamp = 0x20010, .payload = counting(200)});
    EXPECT_EQ(user.write(packet), 212);
    const auto frames = written();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(to_vector(byte_view{frames[0]}.first(10)), hex("0100 28 00 0800 01 00 03 02"));
    EXPECT_EQ(frames[1], dsp_frame(1, 1, 48, counting(80, 80)));
    EXPECT_THAT(requested(kvdsp::request_codec), ElementsAre(0x80010050, 0x80010050));

    user.skip(packet);
    user.write(packet);
    EXPECT_EQ(written().at(0), dsp_frame(1, 3, 8, counting(80)));
    EXPECT_THAT(requested(kvdsp::request_tone), ElementsAre(0));

    for (const char* bad :
         {"80 08 0000 00000000 00000000", "40 08 0000 00000000 00000000 aa",
          "82 08 0000 00000000 00000000 aaaaaaaa", "80 00 0000 00000000 00000000 aa", ""})
        EXPECT_EQ(user.write(hex(bad)), -1) << bad;
    EXPECT_THAT(written(), IsEmpty());
}

TEST_F(dsp, g729_carries_its_comfort_noise)
{
    device_user user{voice(), g729_format};
    user.write(build_rtp({.payload_type = 18, .payload = counting(22)}));
    user.write(build_rtp({.payload_type = 13, .timestamp = 400, .payload = {60}}));
    EXPECT_THAT(written(),
                ElementsAre(dsp_frame(16, 0, 0, counting(10)),
                            dsp_frame(16, 1, 40, counting(10, 10)), dsp_frame(16, 2, 80, {20, 21}),
                            dsp_frame(16, 4, 200, {10, 11})));

    user.start(device_readable);
    feed({dsp_frame(16, 0, 0, counting(10)), dsp_frame(16, 1, 40, counting(10, 10)),
          dsp_frame(16, 2, 80, {7, 8})});
    ASSERT_EQ(user.packets_read.size(), 2U);
    EXPECT_EQ(parse_rtp(user.packets_read[0]).payload, counting(20));
    EXPECT_EQ(parse_rtp(user.packets_read[1]).payload, hex("07 08"));
}

TEST_F(dsp, g7231_frames_keep_their_three_sizes)
{
    device_user user{voice(), g7231_format};
    user.start(device_readable);
    const byte_vector high = counting(24, 0);
    const byte_vector low = counting(20, 1);
    const byte_vector sid = counting(4, 2);
    user.write(build_rtp({.payload_type = 4, .payload = join({high, low, sid})}));
    const auto frames = written();
    EXPECT_THAT(frames, ElementsAre(dsp_frame(20, 0, 0, high), dsp_frame(20, 1, 120, low),
                                    dsp_frame(20, 2, 240, sid)));

    std::vector<byte_vector> payloads;
    for (const byte_vector& frame : frames) {
        feed({frame});
        payloads.push_back(parse_rtp(user.packets_read.back()).payload);
    }
    EXPECT_THAT(payloads, ElementsAre(high, low, sid));

    EXPECT_EQ(user.write(build_rtp({.payload_type = 4, .payload = counting(24, 3)})), -1);
    EXPECT_EQ(user.write(build_rtp({.payload_type = 4, .payload = counting(23)})), -1);
    EXPECT_THAT(written(), IsEmpty());
}

TEST_F(dsp, frames_are_gathered_into_packets_whose_timestamps_outgrow_16_bits)
{
    device_user user{voice(), ulaw_format};
    feed({dsp_frame(0, 9, 9, byte_vector(80, 0xee))}); // from before anybody read
    user.start(device_readable);
    feed({dsp_frame(0, 0, 65480, counting(80)), dsp_frame(0, 1, 65520, counting(80, 80)),
          dsp_frame(0, 2, 24, counting(80)), dsp_frame(0, 3, 64, counting(80)),
          dsp_frame(0, 4, 104, counting(80))});
    ASSERT_EQ(user.packets_read.size(), 2U);
    EXPECT_EQ(user.packets_read[0], join({hex("80 80 0000 0001ff90 00000000"), counting(160)}));
    EXPECT_EQ(to_vector(byte_view{user.packets_read[1]}.first(8)), hex("80 00 0001 00020030"));
}

TEST_F(dsp, the_node_leaves_the_loop_with_its_reader_or_its_driver)
{
    device_user first{voice(), ulaw_format};
    first.start(device_readable);
    first.close();
    board.feed(node, dsp_frame(0, 0, 0, counting(80)));
    EXPECT_TRUE(settle(10));

    device_user second{voice(), ulaw_format};
    second.start(device_readable);
    board.hang_up(node);
    EXPECT_TRUE(settle(10));
}

TEST_F(dsp, gsm_runs_on_the_host_over_a_mu_law_channel)
{
    const byte_vector heard = counting(160, 0x20);
    byte_vector coded(33);
    byte_vector played(160);
    gsm610_encode(*gsm610_create(), pcm_type::ulaw, heard, coded);
    gsm610_decode(*gsm610_create(), coded, pcm_type::ulaw, played);
    const byte_vector packet = build_rtp({.payload_type = 3, .timestamp = 160, .payload = coded});
    const auto half = [](const byte_vector& samples, size_t index) {
        return to_vector(byte_view{samples}.subspan(80 * index, 80));
    };
    {
        device_user user{voice(), gsm_format};
        user.start(device_readable);
        feed({dsp_frame(0, 0, 0, half(heard, 0)), dsp_frame(0, 1, 40, half(heard, 1))});
        EXPECT_EQ(parse_rtp(user.packets_read.at(0)).payload, coded);
        EXPECT_EQ(parse_rtp(user.packets_read.at(0)).payload_type, 3);
        user.write(packet);
        EXPECT_THAT(written(), ElementsAre(dsp_frame(0, 0, 80, half(played, 0)),
                                           dsp_frame(0, 1, 120, half(played, 1))));
    }
    packet_interface = true;
    const device_ptr device = kvdsp_init(0);
    device_user user{*device, gsm_format};
    user.start(device_readable);
    EXPECT_THAT(requested(kvdsp::request_read_threshold), ElementsAre(2));
    feed({build_rtp({.payload = heard})});
    EXPECT_EQ(parse_rtp(user.packets_read.at(0)).payload, coded);
    user.write(packet);
    EXPECT_THAT(written(), ElementsAre(build_rtp({.timestamp = 160, .payload = played})));
    for (int count = 0; count < 256; ++count)
        user.write(packet);
    EXPECT_EQ(parse_rtp(written().back()).sequence, 256); // RTP numbers its packets in 16 bits
}

TEST_F(dsp, the_packet_interface_moves_whole_packets)
{
    packet_interface = true;
    device_user user{voice(), alaw_format};
    user.start(device_readable);
    EXPECT_THAT(requested(kvdsp::request_codec), ElementsAre(0xc0010050));
    EXPECT_THAT(requested(kvdsp::request_read_threshold), ElementsAre(2));

    const byte_vector packet =
        build_rtp({.payload_type = 8, .sequence = 7, .payload = counting(160)});
    feed({packet, hex("8008")});
    EXPECT_THAT(user.packets_read, ElementsAre(packet));
    EXPECT_EQ(user.write(packet), 172);
    EXPECT_THAT(written(), ElementsAre(packet));
}

// A DSP with a jitter buffer of its own tells sources apart only by their timestamps. Each new
// source, and one that started over, goes on where the channel's timeline is, at its own spacing.
TEST_F(dsp, each_new_source_is_put_where_the_timeline_is_now)
{
    const struct {
        const char* what;
        std::chrono::milliseconds after; // the last packet
        uint32_t ssrc;
        uint16_t sequence;
        uint32_t timestamp;
        uint32_t played;
    } steps[] = {
        {"the first source keeps its own", 0ms, 1, 10, 8000, 8000},
        {"and its spacing", 20ms, 1, 11, 8160, 8160},
        {"a source 150 ms behind", 20ms, 2, 500, 7120, 8320},
        {"goes on at its spacing", 20ms, 2, 501, 7280, 8480},
        {"with its late packets", 20ms, 2, 499, 6960, 8160},
        {"a source 150 ms ahead, after a loss", 20ms, 3, 7, 10040, 8800},
        {"a source that started over", 20ms, 3, 30007, 123456, 8960},
        {"goes on at its spacing", 20ms, 3, 30008, 123616, 9120},
        {"the next talker, 100 ms on", 100ms, 4, 0, 0, 9920},
        {"one at once, after what was written", 1ms, 5, 0, 0, 10080},
    };
    for (const bool packets : {false, true}) {
        SCOPED_TRACE(packets ? "packets" : "frames");
        packet_interface = packets;
        const device_ptr device = kvdsp_init(0);
        device_user user{*device, alaw_format};
        for (const auto& step : steps) {
            clock.advance(step.after);
            user.write(build_rtp({.payload_type = 8,
                                  .sequence = step.sequence,
                                  .timestamp = step.timestamp,
                                  .ssrc = step.ssrc,
                                  .payload = counting(160)}));
            const byte_vector first = written().at(0);
            const uint32_t played = packets ? parse_rtp(first).timestamp
                                            : 2U * byte_reader{byte_view{first}.subspan(4)}.le16();
            EXPECT_EQ(played, step.played) << step.what;
        }
    }
}

// On the packet interface the DSP plays G.723.1 packets whole, and the next source goes on after
// them. Each frame lasts 30 ms whatever its kind, which gives its size: 24 bytes at 6.3 kbit/s, 20
// at 5.3, 4 for comfort noise and 1 for a frame not sent.
TEST_F(dsp, the_next_source_goes_on_after_every_kind_of_g7231_frame)
{
    const byte_vector high = counting(24, 0);
    const byte_vector low = counting(20, 1);
    const byte_vector sid = counting(4, 2);
    const byte_vector untransmitted = hex("03");
    const struct {
        const char* what;
        byte_vector payload;
        uint32_t samples;
    } packets[] = {
        {"three at 5.3 kbit/s", join({low, low, low}), 720},
        {"one of each kind", join({high, low, sid, untransmitted}), 960},
        {"comfort noise", sid, 240},
        {"a frame cut short", join({high, counting(10, 1)}), 240},
    };
    packet_interface = true;
    const device_ptr device = kvdsp_init(0);
    device_user user{*device, g7231_format};
    uint32_t ssrc = 1;
    for (const auto& packet : packets) {
        SCOPED_TRACE(packet.what);
        user.write(build_rtp(
            {.payload_type = 4, .timestamp = 8000, .ssrc = ssrc++, .payload = packet.payload}));
        user.write(build_rtp({.payload_type = 4, .ssrc = ssrc++, .payload = high}));
        const auto both = written();
        ASSERT_EQ(both.size(), 2U);
        EXPECT_EQ(parse_rtp(both[1]).timestamp - parse_rtp(both[0]).timestamp, packet.samples);
    }
}

TEST_F(dsp, each_telephone_event_is_reported_once)
{
    datagram_sink line{"/tmp/.qovui0"};
    device_user user{voice(), alaw_format};
    for (const char* blocks : {"050d0000", "050d00a0", "058d0320", "058d0320", "050d00a0"})
        user.write(digit(blocks, 0xffffff00));
    EXPECT_THAT(line.take(), ElementsAre("DTMF 5"));

    user.write(digit("050d0000", 0x220)); // at the end of the first, across the wrap
    EXPECT_THAT(line.take(), IsEmpty());
    user.write(digit("050d0000", 0x221));
    user.write(digit("050d0000", 0x100, 2)); // the next call
    user.write(digit("0a0d0010 100d0010 0b0d0010 0c0d", 0x300, 2, 96));
    EXPECT_THAT(line.take(), ElementsAre("DTMF 5", "DTMF 5", "DTMF *", "DTMF #"));

    EXPECT_EQ(user.write(digit("0c0d0010", 0x400, 2, 120)), -1);
    media_fmt events{.name = "RFC2833", .payload_type = 120};
    EXPECT_EQ(voice().ops->setfmt(voice(), user.channel, events), 1);
    user.write(digit("0c0d0010", 0x400, 2, 120));
    EXPECT_THAT(line.take(), ElementsAre("DTMF A"));
    EXPECT_THAT(written(), IsEmpty());
}

TEST_F(dsp, a_listener_that_reads_no_digits_holds_nothing_up)
{
    datagram_sink line{"/tmp/.qovui0"};
    device_user user{voice(), alaw_format};
    for (uint32_t i = 0; i < 2000; ++i)
        ASSERT_GT(user.write(digit("010d0000", 1000 * i)), 0);
    EXPECT_LT(line.take().size(), 2000U);
}

TEST_F(dsp, without_a_hardware_jitter_buffer_packets_are_put_in_order_and_paced)
{
    dsp_type = "SX10";
    device_user user{voice(), alaw_format};
    std::vector<int> played;
    const auto run = [&](std::chrono::milliseconds time) {
        run_for(clock, time);
        for (const byte_vector& frame : written())
            played.push_back(frame[kvdsp::frame_header_size]);
    };
    // Across the wrap of the sequence numbers: 3 comes before 2, then twice, and 5 never.
    for (const uint8_t n : byte_vector{0, 1, 3, 2, 3, 4, 6, 7}) {
        user.write(build_rtp({.payload_type = 8,
                              .sequence = static_cast<uint16_t>(65534 + n),
                              .timestamp = 80U * n,
                              .payload = byte_vector(80, n)}));
    }
    run(0ms);
    EXPECT_THAT(played, IsEmpty());
    run(30ms);
    EXPECT_THAT(played, ElementsAre(0, 1, 2));
    run(200ms);
    EXPECT_THAT(played, ElementsAre(0, 1, 2, 3, 4, 6, 7));
    EXPECT_EQ(timer_next_timeout(), platform::forever);

    user.write(build_rtp({.payload_type = 8, .sequence = 900, .payload = byte_vector(80, 9)}));
    run(300ms);
    user.write(build_rtp({.payload_type = 8, .sequence = 901, .payload = byte_vector(80, 10)}));
    user.close();
    run(300ms);
    EXPECT_EQ(played.back(), 9);
}

TEST_F(dsp, t38_packets_are_split_and_joined_and_exclude_voice)
{
    EXPECT_FALSE(kvdsp_t38fax_init(0));
    device_user call{voice(), alaw_format};
    const device_ptr fax = kvdsp_t38fax_init(0);
    EXPECT_LT(device_user(*fax, {.name = "t38fax", .payload_type = 1}).channel, 0);
    device_user user{*fax, {.name = "t38fax", .ratio = 1}};
    call.start(device_writable);
    EXPECT_EQ(user.start(device_readable), -1);
    call.close();
    ASSERT_EQ(user.start(device_readable), 0);
    EXPECT_EQ(requested(kvdsp::request_codec).back(), 0x80950001);

    EXPECT_EQ(user.write(counting(121)), 121);
    const auto frames = written();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(to_vector(byte_view{frames[0]}.first(10)), hex("9500 3c 00 0000 76 00 01 00"));
    EXPECT_EQ(to_vector(byte_view{frames[1]}.first(12)), hex("9500 03 01 0000 03 01 77 76 00 78"));

    for (int piece = 0; piece < 40; ++piece) // a packet that never ends is dropped whole
        feed({frames[0]});
    feed({frames[1], frames[0], frames[1]});
    EXPECT_THAT(user.packets_read, ElementsAre(counting(121)));
}

TEST_F(dsp, an_idle_channel_joins_a_conference_until_it_closes)
{
    media_device& device = voice();
    device_user busy{device, alaw_format};
    device_user idle{device, alaw_format};
    busy.start(device_readable);
    EXPECT_EQ(device.ops->conference(device, busy.channel, 1), -1);
    EXPECT_EQ(device.ops->conference(device, idle.channel, 1), 0);
    idle.close();
    EXPECT_THAT(requested(kvdsp::request_conference), ElementsAre(1, 0));
}

} // namespace
} // namespace gw::test
