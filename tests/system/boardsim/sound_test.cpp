// The other system tests rest on these judges, so each must be able to say both yes and no.
#include "tests/system/support/sound.h"

namespace gw::test {
namespace {

// Quieter, late, through G.711, with one 20 ms frame in 15 lost and a pause in the middle.
sound after_a_bad_line(sound_view original)
{
    // At 160 samples to a frame, 1237 ms is 9896 samples, or 61.85 frames, so the delayed sound
    // does not start on a frame boundary.
    sound heard = silence(1237ms);
    for (size_t i = 0; i < original.size(); ++i) {
        if (i == original.size() / 2)
            heard.resize(heard.size() + 4321);
        // Drops frames 7, 22, 37 and so on outright, with no silence in their place, so all that
        // follows moves 20 ms earlier.
        if (i / 160 % 15 != 7)
            heard.push_back(static_cast<int16_t>(original[i] / 3));
    }
    return g711_decode(law::ulaw, g711_encode(law::ulaw, heard));
}

TEST(sound, speech_is_found_after_a_bad_line_and_other_speech_is_not)
{
    const sound words = speech("the quick brown fox jumps over the lazy dog");
    const sound others = speech("this is the second radio calling from the harbour, over");
    EXPECT_TRUE(has_speech(after_a_bad_line(concatenate({others, words, others})), words));

    // As long as the whole sentence, but with only its first third in it, so length alone must not
    // count.
    const sound_view beginning = sound_view{words}.first(words.size() / 3);
    EXPECT_FALSE(has_speech(concatenate({beginning, beginning, beginning}), words));
    for (const sound& wrong : {others, tone(200, 3s), silence(3s), sound{}})
        EXPECT_LT(speech_share(wrong, words), 0.2);
    EXPECT_LT(speech_share(words, others), 0.2);
    EXPECT_FALSE(has_speech(words, silence(1s)));

    // Swapping neighbours keeps every sample value and nearly its place, but spoils the waveform.
    sound garbled = words;
    for (size_t i = 0; i + 1 < garbled.size(); i += 2)
        std::swap(garbled[i], garbled[i + 1]);
    EXPECT_FALSE(has_speech(garbled, words));
    EXPECT_FALSE(has_speech(g711_decode(law::ulaw, g711_encode(law::alaw, words)), words));
}

TEST(sound, a_tone_is_told_from_its_neighbours_from_speech_and_from_distortion)
{
    const sound heard = after_a_bad_line(tone(440, 1s));
    // Of the 1 s tone, 60 ms is lost, and the pause parts the rest into 460 and 480 ms. Only their
    // sum reaches 700 ms.
    EXPECT_TRUE(has_tone(heard, 440, 700ms));
    EXPECT_FALSE(has_tone(heard, 440, 1100ms));
    EXPECT_FALSE(is_silent(heard));

    EXPECT_EQ(tone_time(heard, 490), 0ms);
    EXPECT_EQ(tone_time(silence(1s), 440), 0ms);
    EXPECT_FALSE(has_tone(speech("a long, low moan from the old foghorn"), 440));
    EXPECT_FALSE(has_tone(g711_decode(law::ulaw, g711_encode(law::alaw, tone(440, 1s))), 440));
}

} // namespace
} // namespace gw::test
