#include "platform/sound.h"
#include "tests/support/scratch_root.h"
#include "tests/vox/device/device_user.h"
#include "vox/codec/formats.h"
#include "vox/codec/pcm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace vox;
using testing::ElementsAre;
using testing::IsEmpty;

class pcm_device : public testing::Test, protected vox_rig {
protected:
    byte_vector played(const std::string& node)
    {
        byte_vector all;
        for (const byte_vector& piece : board.take_written(node))
            all = join({all, piece});
        return all;
    }
};

byte_vector convert(pcm_type from, const byte_vector& samples, pcm_type to)
{
    byte_vector converted(2 * samples.size());
    converted.resize(pcm_convert(from, samples, to, converted));
    return converted;
}

const byte_vector alaw_payload = counting(160);
const byte_vector alaw_packet = build_rtp({.payload_type = 8, .payload = alaw_payload});
const byte_vector linear_samples = convert(pcm_type::alaw, alaw_payload, pcm_type::linear);

std::string names(const device_ptr& device)
{
    std::string list;
    for (const media_fmt& format : device->info.formats)
        list += format.name + " ";
    return list;
}

TEST_F(pcm_device, the_preference_orders_and_excludes_formats)
{
    for (const auto& [option, list] : {std::pair{"--vad=0", "alaw ulaw gsm "},
                                       {"--codec-preference=ulaw", "ulaw alaw gsm "},
                                       {"--codec-preference=gsm, alaw:!ulaw", "gsm alaw "},
                                       {"--codec-preference=!alaw2 gsm gsm", "gsm alaw ulaw "}}) {
        load_options({option});
        EXPECT_EQ(names(audio_file_init(0)), list) << option;
    }
    ::setenv("AUDIO_CODEC_PREFERENCE", "!gsm ulaw", 1);
    EXPECT_EQ(names(dummy_dev_init(0)), "ulaw g7231 g729a alaw ");
}

TEST_F(pcm_device, a_format_is_matched_by_payload_type_and_then_by_name)
{
    const device_ptr device = audio_file_init(0);
    const auto codec_for = [&](const char* name, uint8_t type) -> std::string {
        const device_user user{*device, {.name = name, .payload_type = type}};
        if (user.channel < 0)
            return "none";
        return format("%s/%d", device->ops->getfmt(*device, user.channel)->name.c_str(),
                      user.format.frames_per_packet);
    };
    EXPECT_EQ(codec_for("alaw", 0), "ulaw/20");
    EXPECT_EQ(codec_for("gsm", 255), "gsm/1");
    EXPECT_EQ(codec_for("g729", 18), "none");
    EXPECT_EQ(device_user(*device, alaw_format).channel, 0);

    device_user recorder{*device, alaw_format, device_records};
    EXPECT_EQ(recorder.start(device_writable), -1);
    const int bare = device->ops->open(*device, nullptr, 0, device_plays);
    EXPECT_EQ(device->ops->write(*device, bare, alaw_packet), -1);
}

TEST_F(pcm_device, the_sound_card_must_take_its_settings_and_serves_one_channel_each_way)
{
    EXPECT_FALSE(audio_dsp_init(0));
    board.stream_nodes = {"/dev/dsp"};
    const device_ptr device = audio_dsp_init(0);
    ASSERT_TRUE(device);
    EXPECT_THAT(requested(oss::request_format), ElementsAre(16));
    EXPECT_THAT(requested(oss::request_channels), ElementsAre(1));
    EXPECT_THAT(requested(oss::request_speed), ElementsAre(8000));

    device_user both{*device, alaw_format};
    EXPECT_EQ(device_user(*device, alaw_format, device_records).channel, -1);
    both.close();
    const device_user recorder{*device, alaw_format, device_records};
    EXPECT_EQ(device_user(*device, alaw_format, device_plays).channel, 1);

    board.on_request = [](const std::string&, uint32_t code, byte_span argument) {
        if (code == oss::request_speed)
            byte_writer{argument}.le32(44100);
        return 0;
    };
    EXPECT_FALSE(audio_dsp_init(0));
}

TEST_F(pcm_device, the_sound_card_records_and_plays_at_the_pace_of_the_audio)
{
    board.stream_nodes = {"/dev/mic", "/dev/speaker"};
    ::setenv("RECORD_DEV", "/dev/mic", 1);
    ::setenv("PLAY_DEV", "/dev/speaker", 1);
    const device_ptr device = audio_dsp_init(0);
    device_user user{*device, alaw_format};
    user.start(device_readable);
    board.feed("/dev/mic", byte_view{linear_samples}.first(96));
    run_for(clock, 50ms);
    EXPECT_THAT(user.packets_read, IsEmpty());
    board.feed("/dev/mic", join({byte_view{linear_samples}.subspan(96), linear_samples}));
    run_for(clock, 1ms);
    ASSERT_EQ(user.packets_read.size(), 2U);
    EXPECT_EQ(parse_rtp(user.packets_read[1]).payload, alaw_payload);
    EXPECT_EQ(parse_rtp(user.packets_read[1]).timestamp - parse_rtp(user.packets_read[0]).timestamp,
              160U);

    user.start(device_writable);
    run_for(clock, 20ms);
    EXPECT_THAT(played("/dev/speaker"), IsEmpty());
    user.on_play_request = [&] { user.write(alaw_packet); };
    run_for(clock, 5ms + 39ms);
    EXPECT_EQ(played("/dev/speaker"), join({linear_samples, linear_samples}));

    user.skip(alaw_packet);
    run_for(clock, 1ms);
    EXPECT_EQ(played("/dev/speaker"), to_vector(byte_view{linear_samples}.last(160)));
    user.stop(device_writable);
    EXPECT_EQ(timer_next_timeout(), platform::forever);
}

TEST_F(pcm_device, the_ep7211_records_in_the_law_of_one_channel)
{
    board.stream_nodes = {"/dev/audio"};
    EXPECT_FALSE(audio_ep7211_init(1));
    const device_ptr device = audio_ep7211_init(0);
    EXPECT_EQ(board.priority, 80);
    device_user user{*device, alaw_format};
    device_user other{*device, ulaw_format};
    ASSERT_EQ(user.start(device_readable), 0);
    EXPECT_EQ(other.start(device_readable), -1);
    board.feed("/dev/audio", join({alaw_payload, counting(10)}));
    settle();
    ASSERT_EQ(user.packets_read.size(), 1U);
    EXPECT_EQ(parse_rtp(user.packets_read[0]).payload, alaw_payload);

    user.stop(device_readable);
    board.feed("/dev/audio", alaw_payload);
    EXPECT_TRUE(settle(10));
    EXPECT_EQ(user.packets_read.size(), 1U);
    EXPECT_EQ(other.start(device_readable), 0);
    EXPECT_THAT(requested(ep7211::request_law), ElementsAre(1, 0));
    EXPECT_THAT(requested(ep7211::request_record_size), ElementsAre(160, 160));
    board.hang_up("/dev/audio");
    EXPECT_TRUE(settle(10));
}

TEST_F(pcm_device, the_ep7211_plays_silence_until_it_has_a_packet)
{
    board.stream_nodes = {"/dev/in2", "/dev/out2"};
    load_options({"--record-device=/dev/in", "--playback-device=/dev/out"});
    const device_ptr device = audio_ep7211_init(2);
    device_user user{*device, alaw_format};
    user.on_play_request = [&] {
        if (user.play_requests == 1)
            user.write(alaw_packet);
        else
            user.stop(device_writable);
    };
    user.start(device_writable);
    EXPECT_TRUE(settle(10));
    EXPECT_EQ(played("/dev/out2"), join({byte_vector(40, 0x55), alaw_payload}));
    EXPECT_THAT(requested(ep7211::request_play_size), ElementsAre(80));
}

TEST_F(pcm_device, the_file_device_records_its_file_round_and_round)
{
    write_file("/in.pcm", text_of(byte_view{linear_samples}.first(100)));
    ::setenv("AUFILE", "/in.pcm", 1);
    EXPECT_FALSE(audio_file_init(4));
    const device_ptr device = audio_file_init(3);
    device_user user{*device, alaw_format};
    user.start(device_readable);
    run_for(clock, 990ms);
    clock.set_wall(clock.wall_now() - 1h);
    run_for(clock, 1000ms);

    ASSERT_EQ(user.packets_read.size(), 100U);
    const byte_vector round = counting(50);
    EXPECT_EQ(parse_rtp(user.packets_read[0]).payload, join({round, round, round, counting(10)}));
    EXPECT_EQ(parse_rtp(user.packets_read[1]).payload.at(0), 10);
}

TEST_F(pcm_device, the_file_device_plays_into_a_file_whose_name_is_never_a_format)
{
    ::setenv("AUFILEPAT", "/missing/out", 1);
    ::setenv("AUFILEPAT1", "/tmp/out%d-%s%n", 1);
    EXPECT_EQ(device_user(*audio_file_init(0), alaw_format).channel, -1);

    const device_ptr device = audio_file_init(1);
    device_user user{*device, alaw_format};
    user.start(device_writable);
    run_for(clock, 5ms);
    user.write(alaw_packet);
    run_for(clock, 20ms);
    EXPECT_EQ(platform::read_file("/tmp/out0-%s%n"),
              text_of(join({byte_vector(160), linear_samples})));
}

TEST_F(pcm_device, the_dummy_takes_a_packet_every_5_ms_and_produces_none)
{
    const device_ptr device = dummy_dev_init(0);
    device_user user{*device, {.name = "g729", .payload_type = 18}};
    EXPECT_EQ(device->ops->getfmt(*device, user.channel)->frames_per_packet, 2);
    user.on_play_request = [&] { EXPECT_EQ(user.write(alaw_packet), 172); };
    user.start(device_readable | device_writable);
    run_for(clock, 100ms);
    EXPECT_EQ(user.play_requests, 21);
    EXPECT_THAT(user.packets_read, IsEmpty());
    user.stop(device_writable);
    EXPECT_EQ(timer_next_timeout(), platform::forever);
}

} // namespace
} // namespace gw::test
