// The software detector against tones from spandsp and speech from espeak-ng, on the manual clock.
#include "portwarden/audio/dtmf_detector.h"

#include "platform/kvdsp.h"
#include "tests/framework/loop_driver.h"
#include "tests/support/fake_board.h"
#include "tests/system/support/sound.h"

#include <spandsp.h>

namespace gw::test {
namespace {

// Plays sound to the DTMF detector as A-law frames on a fake board and compares the keys it
// reports with those that were played. hear() encodes the samples, feeds them frame by frame while
// it moves the manual clock, and returns the keys that the detector's callback has collected. The
// detector is opened once per test, so its state carries over from one hear() to the next.
constexpr char all_keys[] = "0123456789*#ABCD";
constexpr char voice_node[] = "/dev/kvdsp0";
// At 8000 samples a second, 80 samples last 10 ms, the step by which hear() moves the clock.
constexpr size_t frame_samples = 80;

// Every key in turn, with 100 ms between them.
sound spandsp_keys(int level_dbm0, std::chrono::milliseconds length)
{
    const std::unique_ptr<dtmf_tx_state_t, int (*)(dtmf_tx_state_t*)> generator{
        dtmf_tx_init(nullptr), dtmf_tx_free};
    dtmf_tx_set_level(generator.get(), level_dbm0, 0);
    dtmf_tx_set_timing(generator.get(), static_cast<int>(length.count()), 100);
    // The length -1 makes spandsp take the string up to its terminating zero.
    dtmf_tx_put(generator.get(), all_keys, -1);
    // Sixteen keys of 50 ms with 100 ms pauses take 2.4 s, so all fit into 5 s and the rest
    // remains silence.
    sound samples = silence(5s);
    dtmf_tx(generator.get(), samples.data(), static_cast<int>(samples.size()));
    return samples;
}

class software_detector : public testing::Test {
protected:
    software_detector()
    {
        board.nodes = {voice_node};
        // Codes 10 and 11 are the star and the pound key; any other code is added to '0'. Code 5
        // gives '5', and 'A' would need code 17.
        dtmf_detect_init(detector, 0, -1, {keys, [](std::string& found, int code) {
                                               found += code == 10 ? '*'
                                                        : code == 11
                                                            ? '#'
                                                            : static_cast<char>('0' + code);
                                           }});
        dtmf_detect_open(detector);
    }

    std::string hear(sound_view samples)
    {
        const byte_vector codes = g711_encode(law::alaw, samples);
        // Samples at the end that do not fill a whole frame are left out.
        for (size_t at = 0; at + frame_samples <= codes.size(); at += frame_samples) {
            uint8_t frame[kvdsp::frame_size] = {1, 0, frame_samples / 2};
            // The exclusive or swaps the bytes of each pair: code 0 goes to place 1 and code 1 to
            // place 0.
            for (size_t i = 0; i < frame_samples; ++i)
                frame[kvdsp::frame_header_size + (i ^ 1)] = codes[at + i];
            board.feed(voice_node, frame);
            run_for(clock, 10ms);
        }
        // Another second lets a key at the very end be reported. Emptying `keys` afterwards keeps
        // it out of the next result.
        run_for(clock, 1s);
        return std::exchange(keys, {});
    }

    manual_clock clock;
    fake_board board;
    portwarden::dtmf_detector detector;
    std::string keys;
};

TEST_F(software_detector, finds_every_key_of_50_ms_and_none_of_20_ms)
{
    // Each of the 13 levels is tried with both lengths, so a miss or a false find names its level.
    for (int level = -4; level >= -16; --level) {
        EXPECT_EQ(hear(spandsp_keys(level, 50ms)), all_keys) << level << " dBm0";
        EXPECT_EQ(hear(spandsp_keys(level, 20ms)), "") << level << " dBm0";
    }
}

TEST_F(software_detector, finds_no_key_in_a_minute_of_speech)
{
    const sound talk = speech(
        "Base, this is unit seven. We have reached the north gate, and the road ahead is blocked "
        "by a fallen tree. Please send a crew with a saw and a truck as soon as you can. "
        "Unit seven, this is base. The crew will leave in five minutes, and should be with you "
        "before half past nine. Is anybody hurt, and can you still turn around? "
        "Nobody is hurt. We could go back over the old bridge, but the water is very high today, "
        "and I would rather wait here until it is light. "
        "Understood. Stay where you are, keep your radio on, and call again at the top of the "
        "hour. All other units, avoid the north road, and use the eastern route through the "
        "valley. The weather office expects heavy rain and strong wind for the whole night, "
        "easing slowly towards morning. Warehouse two has asked for three more pallets of sand, "
        "eighty blankets, and a generator. If you are passing the depot, please stop and take "
        "what you can carry. The number of the night supervisor is zero one two three, four five "
        "six, seven eight nine. Please write it down, because the office will be closed until "
        "Monday, and nobody else will answer the telephone. Thank you all, drive carefully, over "
        "and out.");
    // Speech that came out empty or too short would also yield no keys, so its length is checked
    // first.
    ASSERT_GE(talk.size(), silence(60s).size());
    EXPECT_EQ(hear(talk), "");
    EXPECT_EQ(hear(dtmf_tones("5")), "5") << "the detector was not listening";
}

} // namespace
} // namespace gw::test
