#include "vox/rtp/jitter.h"

#include "tests/framework/captured_log.h"
#include "tests/support/manual_clock.h"

#include <gmock/gmock.h>

#include <numeric>

namespace gw::test {
namespace {

using namespace vox;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Packets of 20 ms, numbered from 0. Sequence number and timestamp both wrap at packet 3.
struct jitter : testing::Test {
    static uint32_t timestamp_of(int packet) { return static_cast<uint32_t>(packet - 3) * 160; }

    void arrive(std::initializer_list<int> packets)
    {
        for (const int packet : packets) {
            const uint8_t data[] = {static_cast<uint8_t>(packet)};
            jitter_buffer_insert(*buffer, static_cast<uint16_t>(packet - 3), timestamp_of(packet),
                                 data);
        }
    }

    // One turn of the player: the packet that it gets, or -1.
    int play()
    {
        clock.advance(20ms);
        const bool due = jitter_buffer_load(*buffer, position);
        position = (due ? buffer->loaded->timestamp : position) + 160;
        return due ? buffer->loaded->bytes()[0] : -1;
    }

    std::vector<int> play(size_t turns)
    {
        std::vector<int> played(turns);
        std::generate(played.begin(), played.end(), [this] { return play(); });
        return played;
    }

    manual_clock clock;
    jitter_buffer_ptr buffer = jitter_buffer_create(30ms, 250ms, 1000);
    uint32_t position = 0;
};

TEST_F(jitter, plays_in_order_once_each_and_leaves_a_gap_for_a_loss)
{
    arrive({1, 0, 4, 2, 2, 3, 7, 6, 4});
    EXPECT_THAT(play(9), ElementsAre(0, 1, 2, 3, 4, -1, 6, 7, -1));
}

// Packets arrive, the player takes some turns, more packets arrive, and the player goes on.
struct arrival_case {
    const char* name;
    std::initializer_list<int> first;
    size_t turns;
    std::initializer_list<int> then;
    std::vector<int> played; // over all the turns
};

TEST_F(jitter, once_playing_a_packet_at_or_before_the_last_one_played_is_dropped)
{
    const arrival_case cases[] = {
        {"late after its successor", {0, 2, 3, 4}, 3, {1}, {0, -1, 2, 3, 4}},
        {"copies after the originals", {0, 1, 2, 3}, 2, {0, 1}, {0, 1, 2, 3, -1}},
        {"before playing, sorted", {2, 0, 3, 1}, 0, {}, {0, 1, 2, 3, -1}},
        {"late across the wrap", {1, 2, 4, 5}, 4, {3, 2, 4}, {1, 2, -1, 4, 5, -1}},
        {"copies once the buffer ran dry", {0, 1}, 5, {1, 0, 2}, {-1, -1, 0, 1, -1, -1, -1, 2}},
        {"a stream far behind starts afresh",
         {100, 101},
         5,
         {10, 11, 12, 13},
         {-1, -1, 100, 101, -1, 10, 11, 12, 13}},
    };
    for (const arrival_case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer = jitter_buffer_create(30ms, 250ms, 1000);
        clock.advance(1s);
        arrive(c.first);
        std::vector<int> played = play(c.turns);
        arrive(c.then);
        std::ranges::copy(play(c.played.size() - c.turns), std::back_inserter(played));
        EXPECT_EQ(played, c.played);
    }
}

TEST_F(jitter, a_stream_names_one_late_packet_in_the_log_and_not_every_one)
{
    captured_log log;
    const auto late_lines = [&] {
        const std::string logged = log.take();
        size_t count = 0;
        for (size_t at = logged.find("late frame"); at != std::string::npos;
             at = logged.find("late frame", at + 1))
            ++count;
        return count;
    };
    arrive({0, 1, 2, 3});
    ASSERT_THAT(play(2), ElementsAre(0, 1));
    for (int copy = 0; copy < 20; ++copy)
        arrive({0, 1});
    EXPECT_EQ(late_lines(), 1U);

    jitter_buffer_flush(*buffer); // the next source
    arrive({10, 11, 12});
    ASSERT_THAT(play(3), ElementsAre(-1, -1, 10));
    arrive({10, 10});
    EXPECT_EQ(late_lines(), 1U);
}

TEST_F(jitter, a_lone_packet_waits_for_the_target_delay_and_is_marked_when_late)
{
    arrive({0});
    EXPECT_THAT(play(4), ElementsAre(-1, -1, 0, -1));

    arrive({10, 11});
    clock.advance(200ms);
    EXPECT_EQ(play(), 10);
    EXPECT_FALSE(buffer->loaded->late);
    EXPECT_EQ(play(), 11);
    EXPECT_TRUE(buffer->loaded->late);
}

TEST_F(jitter, a_frame_that_is_being_played_is_not_recycled)
{
    arrive({0, 1, 2, 3});
    ASSERT_EQ(play(), 0);
    arrive({0, 4});
    EXPECT_EQ(buffer->loaded->bytes()[0], 0);
    EXPECT_THAT(play(4), ElementsAre(1, 2, 3, 4));

    jitter_buffer_flush(*buffer);
    arrive({68, 69, 70, 71});
    EXPECT_THAT(play(4), ElementsAre(68, 69, 70, 71));
}

TEST_F(jitter, the_window_is_64_packets_wide)
{
    arrive({100, 36, 37});
    EXPECT_EQ(play(), 37);
    arrive({101}); // too far ahead: the stream has jumped
    EXPECT_THAT(play(5), ElementsAre(-1, -1, -1, -1, -1));
    arrive({102, 110});
    EXPECT_EQ(play(), 102);
    EXPECT_FALSE(jitter_buffer_insert(*buffer, 0, 0, byte_vector(1001)));
}

TEST_F(jitter, a_lost_play_position_is_found_again)
{
    arrive({0, 1, 2, 3, 4, 5});
    ASSERT_EQ(play(), 0);
    position -= 100000;
    EXPECT_THAT(play(3), ElementsAre(1, 2, 3));
}

TEST_F(jitter, the_delay_follows_the_jitter_between_its_bounds)
{
    EXPECT_EQ(buffer->target_delay, 60ms);
    EXPECT_EQ(jitter_buffer_create(100ms, 250ms, 1)->target_delay, 150ms);

    std::vector<int> played;
    int packet = 0;
    for (; packet < 100; ++packet) {
        arrive({packet});
        played.push_back(play());
    }
    std::vector<int> unbroken(98);
    std::iota(unbroken.begin(), unbroken.end(), 0);
    EXPECT_THAT(std::span{played}.subspan(2), ElementsAreArray(unbroken));
    EXPECT_EQ(buffer->target_delay, 30ms);

    for (; packet < 200; ++packet) {
        clock.advance(400ms);
        arrive({packet});
        play();
    }
    EXPECT_EQ(buffer->target_delay, 250ms);
}

} // namespace
} // namespace gw::test
