#include "boardsim/jitter_buffer.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

using namespace boardsim;
using heard = std::vector<int>;

constexpr int quiet = -1; // a period of silence
constexpr int dry = -2;   // nothing to play

// Frames of 10 ms, each of its own sound, numbered from 0 at `base`.
struct board_jitter : testing::Test {
    // As a frame carries it.
    uint32_t timestamp_of(int frame) const
    {
        return (base + static_cast<uint32_t>(frame) * 80) % 131072;
    }

    void put(std::initializer_list<int> frames)
    {
        for (const int frame : frames)
            buffer.put(timestamp_of(frame), sound(80, static_cast<int16_t>(frame + 1)));
    }

    // What each of the next periods of 10 ms plays: a frame, `quiet` or `dry`.
    std::vector<int> take(size_t periods)
    {
        std::vector<int> heard;
        for (size_t i = 0; i < periods; ++i) {
            const std::optional<sound> due = buffer.take(sample_time{80});
            if (!due)
                heard.push_back(dry);
            else if (std::ranges::count(*due, due->front()) != 80)
                heard.push_back(-100); // pieces of two frames: the clock is out of step
            else
                heard.push_back(due->front() - 1);
        }
        return heard;
    }

    jitter_buffer buffer;
    uint32_t base = 1000;
};

TEST_F(board_jitter, plays_in_order_60_ms_after_the_first_frame_came)
{
    EXPECT_EQ(take(1), heard({dry}));
    put({1, 0, 3, 2, 5, 4});
    EXPECT_EQ(take(12), heard({quiet, quiet, quiet, quiet, quiet, 0, 1, 2, 3, 4, 5, dry}));
}

TEST_F(board_jitter, drops_copies_and_late_frames_and_leaves_silence_for_a_loss)
{
    put({0, 1, 3});
    EXPECT_EQ(take(8), heard({quiet, quiet, quiet, quiet, quiet, quiet, 0, 1}));
    put({1, 0, 3});
    EXPECT_EQ(take(1), heard({quiet}));
    put({2, 4});
    EXPECT_EQ(take(3), heard({3, 4, dry}));

    // Once dry, a copy is still late; the next frame starts the stream again with the delay.
    put({4, 3, 6});
    EXPECT_EQ(take(7), heard({quiet, quiet, quiet, quiet, quiet, quiet, 6}));
}

TEST_F(board_jitter, a_stream_that_jumps_starts_afresh)
{
    base = 131072 - 160; // frame 2 is where a frame's 16-bit timestamp wraps
    put({0, 1, 2, 3});
    EXPECT_EQ(take(9), heard({quiet, quiet, quiet, quiet, quiet, quiet, 0, 1, 2}));

    put({400, 401}); // 4 s ahead: frame 3 is given up
    EXPECT_EQ(take(8), heard({quiet, quiet, quiet, quiet, quiet, quiet, 400, 401}));
    put({380, 402, 100}); // behind is late, however far
    EXPECT_EQ(take(2), heard({402, dry}));
}

// A copy or a packet that the network held back for long must not cost the sound that came in time.
TEST_F(board_jitter, sound_far_behind_what_was_played_is_late_and_the_stream_goes_on)
{
    put({40, 41, 42, 43, 44, 45, 46, 47});
    EXPECT_EQ(take(8), heard({quiet, quiet, quiet, quiet, quiet, quiet, 40, 41}));
    put({11, 48, -160, 49}); // 300 ms and 2 s late
    EXPECT_EQ(take(9), heard({42, 43, 44, 45, 46, 47, 48, 49, dry}));
}

// Two writers on one channel, with timestamps of their own: one of them is heard, whole.
TEST_F(board_jitter, two_writers_at_once_leave_one_of_them_heard)
{
    for (const int apart : {50, -50, 300}) {
        SCOPED_TRACE(apart);
        buffer.clear();
        const int ahead = std::max(apart, 0);
        std::vector<int> played;
        for (int frame = 0; frame < 20; ++frame) {
            put({frame, frame + apart});
            std::ranges::copy(take(1), std::back_inserter(played));
        }
        std::vector<int> expected(6, quiet);
        for (int frame = 0; frame < 14; ++frame)
            expected.push_back(ahead + frame);
        EXPECT_EQ(played, expected);
    }
}

TEST_F(board_jitter, the_next_talker_is_heard_whatever_its_timestamps)
{
    put({50, 51});
    EXPECT_EQ(take(9), heard({quiet, quiet, quiet, quiet, quiet, quiet, 50, 51, dry}));
    put({51}); // a late copy is still dropped
    EXPECT_EQ(take(19), std::vector<int>(19, dry));
    put({40, 41}); // 100 ms behind, after 200 ms without sound
    EXPECT_EQ(take(8), heard({quiet, quiet, quiet, quiet, quiet, quiet, 40, 41}));

    // At once, half a second ahead of the last talker.
    put({42, 43});
    EXPECT_EQ(take(1), heard({42}));
    put({93, 94});
    EXPECT_EQ(take(8), heard({quiet, quiet, quiet, quiet, quiet, quiet, 93, 94}));
    put({95, 20, 21}); // behind waits for the pause
    EXPECT_EQ(take(2), heard({95, dry}));
}

} // namespace
} // namespace gw::test
