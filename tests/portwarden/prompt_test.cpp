#include "portwarden/audio/dsp.h"
#include "tests/portwarden/fixture.h"
#include "tests/support/hex.h"

#include <numeric>

namespace gw::test {
namespace {

using namespace portwarden;

class prompt : public portwarden_test {
protected:
    prompt() { start(); }

    prompt_player& player(size_t channel) { return root->ports.at(channel)->player; }
    size_t frames(int channel) { return board.take_written(voice_node(channel)).size(); }
};

TEST_F(prompt, a_file_leaves_in_frames_of_swapped_pairs)
{
    std::string samples(199, '\0');
    std::iota(samples.begin(), samples.end(), 0);
    write_file("/usr/au/hello.au", samples);
    ivr(player(0), "/usr/au/hello", play_mode::once, -1ms);
    run(539ms);
    EXPECT_EQ(frames(0), 0u);
    EXPECT_THAT(take_requests(0, kvdsp::request_codec), ElementsAre(0x10050));

    run(1ms);
    const auto written = board.take_written(voice_node(0));
    ASSERT_EQ(written.size(), 3u);
    const byte_view last{written[2]};
    EXPECT_EQ(to_vector(byte_view{written[0]}.first(10)), hex("0100 28 00 2800 01000302"));
    EXPECT_EQ(to_vector(last.first(8)), hex("0100 28 02 7800 a1a0"));
    EXPECT_EQ(to_vector(last.subspan(42)),
              join({hex("c5c4 d5c6"), byte_vector(40, 0xd5), byte_vector(42, 0)}));
    run(1s);
    EXPECT_EQ(frames(0), 0u);
}

TEST_F(prompt, the_pace_does_not_drift_when_the_loop_is_late)
{
    dsp_play_music(player(0), std::string(100, 'a'), play_mode::loop);
    size_t count = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        clock.advance(17ms);
        run();
        count += frames(0);
    }
    EXPECT_EQ(count, 1700u);

    clock.advance(10s);
    run();
    EXPECT_EQ(frames(0), 4u) << "no flood after a long stall";
}

TEST_F(prompt, channels_play_and_stop_independently)
{
    dsp_play_music(player(0), "a", play_mode::loop);
    dsp_play_music(player(1), "b", play_mode::loop);
    run(40ms);
    dsp_stop_music(player(0));
    run(40ms);
    EXPECT_EQ(frames(0), 4u);
    EXPECT_EQ(frames(1), 8u);
    EXPECT_EQ(board.open_count(voice_node(0)), 0u);

    dsp_stop_music(player(1));
    disable_audio_itimer(root->shared.players);
    EXPECT_EQ(dsp_play_digit(player(0), "1"), -1);
    audio_re_register_itimer(root->shared.players);
    EXPECT_EQ(dsp_play_music(player(0), "", play_mode::once), 0);
    run(1s);
    EXPECT_EQ(frames(0), 1u);
}

TEST_F(prompt, digits_are_spoken_in_the_language_that_there_is)
{
    write_file("/usr/au/digit/1.en_US", std::string(160, 'e'));
    write_file("/usr/au/digit/1.au", std::string(80, '1'));
    write_file("/usr/au/digit/dot.au", std::string(80, '.'));
    const auto spoken = [&](const char* text) {
        dsp_play_digit(player(0), text);
        run(1s);
        const std::string samples = take_audio(0);
        std::string frames;
        for (size_t at = 0; at < samples.size(); at += 80)
            frames += samples[at];
        EXPECT_EQ(board.open_count(voice_node(0)), 0u);
        return frames;
    };
    EXPECT_EQ(spoken("1.1"), "1.1");
    configure({"LANG=en_US"});
    EXPECT_EQ(spoken("1.1.1"), "ee.ee.ee");
    EXPECT_EQ(spoken("1a1"), "ee");
    EXPECT_EQ(spoken("121"), "ee");
    EXPECT_EQ(spoken("2"), "");
}

TEST_F(prompt, a_path_with_a_dot_takes_no_language)
{
    configure({"LANG=en_US"});
    write_file("/usr/au/v1.2/hello", "bare");
    write_file("/usr/au/v1.2/hello.en_US", "english");
    write_file("/usr/au/v1.2/hello.au", "au");
    EXPECT_EQ(load_file("/usr/au/v1.2/hello", ""), "au");
    EXPECT_EQ(load_file("/usr/au/v1.2/hello", "en_US"), "au");
    EXPECT_EQ(load_file("/usr/au/v1.2/none", ""), std::nullopt);
}

TEST_F(prompt, in_band_dtmf_decides_the_detection_mode)
{
    const std::pair<const char*, uint32_t> cases[] = {{"INBAND_DTMF=1", 7},
                                                      {"ENDPOINT_TYPE=SIP", 3},
                                                      {"INBAND_DTMF=0", 7},
                                                      {"H323_INBAND_DTMF=1", 7},
                                                      {"ENDPOINT_TYPE=H323", 3}};
    for (const auto& [setting, mode] : cases) {
        forget();
        start({setting});
        EXPECT_THAT(take_requests(1, kvdsp::request_dtmf_detector), ElementsAre(2, mode))
            << setting;
    }
}

} // namespace
} // namespace gw::test
