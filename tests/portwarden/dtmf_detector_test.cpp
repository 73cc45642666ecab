// The detector's framing and timing. What it hears is tested against spandsp, with the system.
#include "common/g711.h"
#include "tests/portwarden/fixture.h"

#include <cmath>
#include <numbers>

namespace gw::test {
namespace {

class dtmf_detector : public portwarden_test {
protected:
    void open(const std::string& gap = "# default")
    {
        start({gap, "GSM_IN_AUTH=1"});
        run(30s);
        gsm_ring();
    }

    // Returns as soon as the last frame is in.
    void play(std::initializer_list<double> frequencies, std::chrono::milliseconds length,
              double gain = 6000)
    {
        for (int n = 0; n < length.count() * 8;) {
            run(frame_spacing);
            uint8_t frame[kvdsp::frame_size] = {1, 0, 40};
            for (size_t i = 0; i < 80; ++i, ++n) {
                double sample = 0;
                for (const double frequency : frequencies)
                    sample += gain * std::sin(2 * std::numbers::pi * frequency * n / 8000);
                frame[kvdsp::frame_header_size + (i ^ 1)] =
                    linear2alaw(static_cast<int16_t>(std::clamp(sample, -32767.0, 32767.0)));
            }
            board.feed(voice_node(gsm_channel), frame);
            run();
        }
    }

    const std::string& keys() { return root->gsm->input; }

    std::chrono::milliseconds frame_spacing = 10ms;
};

TEST_F(dtmf_detector, a_key_is_reported_one_gap_after_its_tone)
{
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {"# default", 60ms}, {"DTMF_MIN_T_GAP=5", 20ms}, {"DTMF_MIN_T_GAP=500", 100ms}};
    for (const auto& [setting, gap] : cases) {
        open(setting);
        play({697, 1209}, 50ms);
        run(gap - 1ms);
        EXPECT_EQ(keys(), "") << setting;
        run(1ms);
        EXPECT_EQ(keys(), "1") << setting;
    }
}

TEST_F(dtmf_detector, keys_stay_apart_in_frames_that_have_piled_up)
{
    open();
    frame_spacing = 0ms;
    for (const double column : {1209, 1336, 1336}) {
        play({697, column}, 100ms);
        play({}, 100ms);
    }
    run(100ms);
    EXPECT_EQ(keys(), "122");
}

TEST_F(dtmf_detector, what_is_no_key)
{
    open();
    play({697, 770, 1209}, 100ms);
    play({}, 100ms);
    play({941, 1633}, 100ms);
    play({}, 100ms);
    for (const double frequency : {697, 770, 852, 941, 1209, 1633}) {
        play({frequency}, 200ms, 1e6); // a square wave at full scale, the worst for the arithmetic
        play({}, 100ms);
    }
    EXPECT_EQ(keys(), "");
}

TEST_F(dtmf_detector, a_frame_gives_no_more_than_it_holds)
{
    open();
    for (const size_t size : {128, 7, 3, 1}) {
        board.feed(voice_node(gsm_channel), byte_vector(size, 0xff));
        run();
    }
    play({852, 1336}, 50ms);
    run(60ms);
    EXPECT_EQ(keys(), "8");
}

TEST_F(dtmf_detector, without_its_device_it_leaves_the_keys_to_the_dsp)
{
    open();
    board.hang_up(voice_node(gsm_channel));
    run();
    EXPECT_TRUE(settle()) << "the loop spins";
    EXPECT_EQ(take_requests(gsm_channel, kvdsp::request_dtmf_detector).back(), 7u);

    board.nodes.erase(voice_node(gsm_channel));
    open();
    EXPECT_EQ(take_requests(gsm_channel, kvdsp::request_dtmf_detector).back(), 7u);
    dsp_key(gsm_channel, 4, 0x1000);
    EXPECT_EQ(keys(), "4");
}

} // namespace
} // namespace gw::test
