// The real vox on the simulated board, with the test in the place of its two clients.
#include "tests/support/scratch_root.h"
#include "tests/system/support/board.h"
#include "tests/vox/support/vox_clients.h"

#include <gmock/gmock.h>

#include <numeric>
#include <random>
#include <set>
#include <thread>

namespace gw::test {
namespace {

using testing::HasSubstr;

vox_link connect_when_up(const std::string& path)
{
    std::optional<vox_link> link;
    EXPECT_TRUE(eventually([&] { return link.emplace(path).connected(); })) << path;
    return std::move(link.value());
}

// SIP line 0 with a call on it, in one group with radio 1 (unit 4) and radio 2 (unit 5).
struct bench {
    bench(const std::vector<std::string>& board_options, const std::string& codec)
        : board{(configure({standard_wiring()}), board_options)}
    {
        sip.say({"group=0", "type=SFCLI", "codec=" + codec, "protocal_sock=/tmp/vox0"});
        radio1.say({"group=0", "type=PTT", "hw=0", "codec=" + codec});
        radio2.say({"group=0", "type=PTT", "hw=1", "codec=" + codec});
        EXPECT_TRUE(peer.connect(line));
    }

    // Collects what the far end receives until that is enough.
    template <typename Condition>
    bool receive_until(Condition enough)
    {
        return eventually([&] {
            for (rtp_fields& packet : peer.take())
                received.push_back(std::move(packet));
            return enough();
        });
    }

    sim_board board;
    process vox{{program("vox")}};
    vox_link sip = connect_when_up("/tmp/.vox_cli1");
    vox_link radio1 = connect_when_up("/tmp/.vox_cli4");
    vox_link radio2 = connect_when_up("/tmp/.vox_cli5");
    vox_link line = connect_when_up("/tmp/vox0");
    far_end peer;
    std::vector<rtp_fields> received;
};

struct g711_case {
    const char* name;
    std::vector<std::string> board_options;
    law coding;

    std::string codec() const { return coding == law::alaw ? "alaw" : "ulaw"; }
    int payload_type() const { return coding == law::alaw ? 8 : 0; }
};

void PrintTo(const g711_case& c, std::ostream* out)
{
    *out << c.name;
}

class vox_g711 : public testing::TestWithParam<g711_case> {
protected:
    bench b{GetParam().board_options, GetParam().codec()};
};

TEST_P(vox_g711, a_tone_sent_as_rtp_comes_out_of_the_dsp)
{
    b.board.record("radio1");
    b.radio1.say({"opt=WRITE"});
    b.sip.say({"opt=READ"});
    // Whole periods fit in a packet, so the same one makes a steady tone.
    const byte_vector payload = g711_encode(GetParam().coding, tone(700, 20ms));
    EXPECT_TRUE(eventually([&] {
        for (int i = 0; i < 5; ++i) {
            b.peer.send(GetParam().payload_type(), payload);
            std::this_thread::sleep_for(20ms);
        }
        return tone_time(b.board.recording("radio1"), 700) >= 300ms;
    }));
}

TEST_P(vox_g711, a_tone_spoken_into_the_dsp_comes_out_as_rtp_and_on_the_other_radio)
{
    b.board.record("radio2");
    b.sip.say({"opt=WRITE"});
    b.radio2.say({"opt=WRITE"});
    b.radio1.say({"opt=READ"});
    b.board.say("radio1", tone(1100, patience));
    ASSERT_TRUE(b.receive_until([&] {
        sound heard;
        for (const rtp_fields& packet : b.received)
            heard = concatenate({heard, g711_decode(GetParam().coding, packet.payload)});
        return tone_time(heard, 1100) >= 300ms;
    }));
    EXPECT_TRUE(b.board.wait_for_tone("radio2", 1100));

    // A starved machine may lose frames on the way from the board, which leaves a gap in time.
    size_t gaps = 0;
    for (size_t i = 1; i < b.received.size(); ++i) {
        const rtp_fields& before = b.received[i - 1];
        const rtp_fields& packet = b.received[i];
        EXPECT_EQ(packet.payload_type, GetParam().payload_type());
        EXPECT_EQ(packet.payload.size(), 160U);
        EXPECT_FALSE(packet.marker);
        EXPECT_EQ(packet.ssrc, before.ssrc);
        EXPECT_EQ(packet.sequence, static_cast<uint16_t>(before.sequence + 1));
        EXPECT_GE(static_cast<int32_t>(packet.timestamp - before.timestamp), 160);
        gaps += packet.timestamp - before.timestamp != 160;
    }
    EXPECT_LE(gaps, b.received.size() / 10);
}

INSTANTIATE_TEST_SUITE_P(
    , vox_g711,
    testing::Values(g711_case{"alaw_frames", {}, law::alaw},
                    g711_case{"ulaw_frames", {}, law::ulaw},
                    g711_case{"alaw_packets", {"--packets"}, law::alaw},
                    g711_case{"ulaw_packets", {"--packets"}, law::ulaw},
                    g711_case{"software_jitter_buffer", {"--dsp-type=SX10"}, law::alaw}),
    [](const auto& info) { return info.param.name; });

// Packets of 20 ms whose two frames each carry their own number, so that a recording tells which
// frames were played, and in what order.
constexpr size_t marked_packets = 150;
constexpr uint8_t marker_fill = 0x55;

byte_vector marked_payload(size_t packet)
{
    byte_vector payload(160, marker_fill);
    for (const size_t frame : {2 * packet, 2 * packet + 1}) {
        payload[frame % 2 * 80] = static_cast<uint8_t>(1 + frame / 64);
        payload[frame % 2 * 80 + 1] = static_cast<uint8_t>(1 + frame % 64);
    }
    return payload;
}

struct marked_frame {
    size_t number;
    size_t position; // in the recording, in samples
};

// The marked frames in a mu-law recording, in the order heard.
std::vector<marked_frame> marked_frames(sound_view recording)
{
    const byte_vector codes = g711_encode(law::ulaw, recording);
    std::vector<marked_frame> heard;
    for (size_t at = 0; at + 80 <= codes.size(); ++at) {
        const byte_view frame = byte_view{codes}.subspan(at, 80);
        if (frame[0] == marker_fill || frame[1] == marker_fill ||
            !std::ranges::all_of(frame.subspan(2),
                                 [](uint8_t code) { return code == marker_fill; }))
            continue;
        heard.push_back({size_t{frame[0] - 1U} * 64 + frame[1] - 1U, at});
        at += 79;
    }
    return heard;
}

std::vector<size_t> frames_heard(sound_view recording)
{
    std::vector<size_t> numbers;
    for (const marked_frame& frame : marked_frames(recording))
        numbers.push_back(frame.number);
    return numbers;
}

// One send of a packet, in milliseconds from the start.
struct scheduled_send {
    int at;
    size_t packet;
};

// A fixed draw of jitter up to 25 ms, with 5 % of the packets lost and 10 % sent twice, the copy up
// to 150 ms late. vox takes a source from its second packet in sequence, so the first two go out
// plainly.
std::vector<scheduled_send> unruly_schedule()
{
    std::mt19937 draw{16};
    std::uniform_int_distribution<int> jitter{0, 25};
    std::uniform_int_distribution<int> copy_delay{0, 150};
    std::vector<size_t> unruly(marked_packets - 2);
    std::iota(unruly.begin(), unruly.end(), 2);
    std::shuffle(unruly.begin(), unruly.end(), draw);
    const size_t lost = marked_packets / 20;
    const size_t copied = marked_packets / 10;

    std::vector<scheduled_send> sends{{0, 0}, {20, 1}};
    for (size_t i = lost; i < unruly.size(); ++i) {
        const size_t packet = unruly[i];
        const int due = static_cast<int>(packet) * 20;
        sends.push_back({due + jitter(draw), packet});
        if (i < lost + copied)
            sends.push_back({due + copy_delay(draw), packet});
    }
    std::ranges::stable_sort(sends, {}, &scheduled_send::at);
    return sends;
}

// A DSP with a jitter buffer of its own plays the frames in order, each once, a fixed delay after
// the stream's first: every frame that comes in time is heard.
class vox_unruly_network : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(vox_unruly_network, the_dsps_jitter_buffer_plays_what_comes_in_sequence_order)
{
    bench b{GetParam(), "ulaw"};
    b.board.record("radio2");
    b.radio2.say({"opt=WRITE"});
    b.sip.say({"opt=READ"});

    std::vector<std::optional<std::chrono::milliseconds>> sent(marked_packets);
    const auto start = std::chrono::steady_clock::now();
    for (const scheduled_send& send : unruly_schedule()) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds{send.at});
        const rtp_fields packet{.sequence = static_cast<uint16_t>(send.packet),
                                .timestamp = static_cast<uint32_t>(send.packet * 160),
                                .payload = marked_payload(send.packet)};
        b.peer.socket.send(b.peer.gateway, text_of(build_rtp(packet)));
        if (!sent[send.packet])
            sent[send.packet] = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
    }

    // The board's 60 ms leave room for the jitter drawn. A packet that this test sent much later
    // than it meant to may come too late, and need not be heard.
    std::vector<size_t> due;
    for (size_t packet = 1; packet < marked_packets; ++packet) {
        const std::chrono::milliseconds meant{20 * static_cast<int>(packet - 1)};
        if (sent[packet].value_or(1h) - *sent[1] - meant < 40ms)
            due.insert(due.end(), {2 * packet, 2 * packet + 1});
    }
    EXPECT_GE(due.size(), marked_packets * 3 / 2) << "the test itself was too slow to judge";
    std::vector<size_t> heard;
    const auto missing = [&] {
        const std::set<size_t> played(heard.begin(), heard.end());
        return std::ranges::count_if(due, [&](size_t frame) { return !played.contains(frame); });
    };
    EXPECT_TRUE(eventually([&] {
        heard = frames_heard(b.board.recording("radio2"));
        return missing() == 0;
    })) << missing()
        << " frames that came in time were not heard";
    EXPECT_TRUE(std::ranges::adjacent_find(heard, std::greater_equal{}) == heard.end())
        << "out of order or twice: " << testing::PrintToString(heard);
}

INSTANTIATE_TEST_SUITE_P(, vox_unruly_network,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--packets"}),
                         [](const auto& info) {
                             return info.param.empty() ? "frames" : "packets";
                         });

// The call's source changes: the phone starts its stream over, or the next talker takes the floor
// soon after the last one. The new source's timestamps have nothing to do with the old one's.
struct source_change {
    const char* name;
    std::vector<std::string> board_options;
    int32_t shift;                 // the new source's timestamps from the old stream's, in samples
    std::chrono::milliseconds gap; // between the two, beyond the usual 20 ms
};

void PrintTo(const source_change& c, std::ostream* out)
{
    *out << c.name;
}

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// When the recording first held more than each length: it grows as the board plays.
class growth_watch {
public:
    growth_watch(sim_board& board, const std::string& port)
        : thread_{[&board, port, this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  const size_t length = board.recorded_samples(port);
                  if (seen_.empty() || length > seen_.back().second)
                      seen_.emplace_back(steady::now(), length);
                  std::this_thread::sleep_for(1ms);
              }
          }}
    {}

    // After stop(): when the sample at `position` was played.
    std::optional<steady::time_point> played_at(size_t position) const
    {
        const auto past =
            std::ranges::find_if(seen_, [&](const auto& s) { return s.second > position; });
        return past == seen_.end() ? std::nullopt : std::optional{past->first};
    }
    void stop()
    {
        thread_.request_stop();
        thread_.join();
    }

private:
    std::vector<std::pair<steady::time_point, size_t>> seen_;
    std::jthread thread_; // last, so that it ends before the rest goes
};

class vox_source_change : public testing::TestWithParam<source_change> {};

// The DSP's own jitter buffer knows sources only by their timestamps. Each new source must play on
// at the board's delay: none of it late, and none of it held back.
TEST_P(vox_source_change, the_new_source_plays_at_once_and_at_the_boards_delay)
{
    const source_change& c = GetParam();
    bench b{c.board_options, "ulaw"};
    b.board.record("radio2");
    b.radio2.say({"opt=WRITE"});
    b.sip.say({"opt=READ"});
    growth_watch growth{b.board, "radio2"};

    constexpr size_t packets = 100;
    constexpr size_t first_new = 50;
    std::vector<steady::time_point> sent(packets);
    std::vector<milliseconds> lateness(packets);
    const steady::time_point start = steady::now();
    for (size_t packet = 0; packet < packets; ++packet) {
        const bool is_new = packet >= first_new;
        const steady::time_point due =
            start + milliseconds{20 * packet} + (is_new ? c.gap : milliseconds{});
        std::this_thread::sleep_until(due);
        const auto timestamp = static_cast<uint32_t>(8000 + 160 * packet + (is_new ? c.shift : 0));
        const rtp_fields fields{.sequence = static_cast<uint16_t>((is_new ? 7000 : 100) + packet),
                                .timestamp = timestamp,
                                .ssrc = is_new ? 0xb0bU : 0xa11ceU,
                                .payload = marked_payload(packet)};
        sent[packet] = steady::now();
        lateness[packet] = std::chrono::duration_cast<milliseconds>(sent[packet] - due);
        b.peer.socket.send(b.peer.gateway, text_of(build_rtp(fields)));
    }
    std::vector<marked_frame> heard;
    eventually([&] {
        heard = marked_frames(b.board.recording("radio2"));
        return !heard.empty() && heard.back().number == 2 * packets - 1;
    });
    growth.stop();

    // vox plays no source's first packet. A packet that this test sent much later than it meant
    // to may come too late for the board, and need not be heard.
    std::vector<std::optional<milliseconds>> delay(packets);
    for (const marked_frame& frame : heard) {
        const size_t packet = frame.number / 2;
        const auto played = growth.played_at(frame.position);
        if (frame.number % 2 == 0 && packet < packets && played)
            delay[packet] = std::chrono::duration_cast<milliseconds>(*played - sent[packet]);
    }
    std::vector<size_t> lost;
    for (size_t packet = 0; packet < packets; ++packet) {
        if (!delay[packet] && packet != 0 && packet != first_new && lateness[packet] < 20ms)
            lost.push_back(packet);
    }
    EXPECT_THAT(lost, testing::IsEmpty());
    EXPECT_TRUE(std::ranges::adjacent_find(heard, std::greater_equal{}, &marked_frame::number) ==
                heard.end());

    const auto figures = [&](size_t from, size_t to) {
        std::vector<int64_t> ms;
        for (size_t packet = from; packet < to; ++packet) {
            if (delay[packet])
                ms.push_back(delay[packet]->count());
        }
        std::ranges::sort(ms);
        return ms;
    };
    const std::vector<int64_t> old_source = figures(0, first_new);
    const std::vector<int64_t> new_source = figures(first_new, packets);
    ASSERT_FALSE(old_source.empty());
    ASSERT_FALSE(new_source.empty());
    const int64_t usual = old_source[old_source.size() / 2];
    std::cout << "delay in ms: old source " << old_source.front() << ".." << old_source.back()
              << " (median " << usual << "), new source " << new_source.front() << ".."
              << new_source.back() << " (median " << new_source[new_source.size() / 2] << ")\n";
    // Well inside the 150 ms by which the new source's own timestamps would move it.
    EXPECT_LE(new_source.back(), usual + 25);
    EXPECT_GE(new_source.front(), usual - 25);
}

INSTANTIATE_TEST_SUITE_P(
    , vox_source_change,
    testing::Values(source_change{"behind", {}, -1200, 0ms}, source_change{"ahead", {}, 1200, 0ms},
                    source_change{"next_talker", {}, -800, 80ms},
                    source_change{"behind_packets", {"--packets"}, -1200, 0ms},
                    source_change{"ahead_packets", {"--packets"}, 1200, 0ms},
                    source_change{"next_talker_packets", {"--packets"}, -800, 80ms}),
    [](const auto& info) { return info.param.name; });

struct coded_case {
    const char* name;
    std::vector<std::string> board_options;
    const char* codec;
    int payload_type;
    byte_vector payload;
    uint32_t samples;
};

void PrintTo(const coded_case& c, std::ostream* out)
{
    *out << c.name;
}

class vox_coded : public testing::TestWithParam<coded_case> {};

// The board gives back what is written to a channel. A second unit on the channel reads that, and
// sends it to the call on a second line.
TEST_P(vox_coded, payloads_pass_through_the_dsp_intact)
{
    const coded_case& c = GetParam();
    bench b{c.board_options, c.codec};
    const std::string codec = std::string{"codec="} + c.codec;
    vox_link return_sip = connect_when_up("/tmp/.vox_cli2");
    vox_link return_line = connect_when_up("/tmp/vox1");
    far_end sender = std::exchange(b.peer, {});
    ASSERT_TRUE(b.peer.connect(return_line));
    return_sip.say({"group=1", "type=SFCLI", codec, "protocal_sock=/tmp/vox1", "opt=WRITE"});
    connect_when_up("/tmp/.vox_cli6").say({"group=1", "type=GSM", "hw=0", codec, "opt=READ"});
    b.radio1.say({"opt=WRITE"});
    b.sip.say({"opt=READ"});

    ASSERT_TRUE(b.receive_until([&] {
        sender.send(c.payload_type, c.payload, c.samples);
        return b.received.size() >= 10;
    }));
    for (const rtp_fields& packet : b.received) {
        EXPECT_EQ(packet.payload_type, c.payload_type);
        EXPECT_EQ(packet.payload, c.payload);
    }
}

// The two G.729 frames are alike, because a packet may begin at either.
const byte_vector g729_frames = join({counting(10, 0x40), counting(10, 0x40)});

INSTANTIATE_TEST_SUITE_P(
    , vox_coded,
    testing::Values(
        coded_case{"g729_frames", {"--loop-back"}, "g729", 18, g729_frames, 160},
        coded_case{"g729_packets", {"--loop-back", "--packets"}, "g729", 18, g729_frames, 160},
        coded_case{"g7231_frames", {"--loop-back"}, "g7231", 4, counting(24), 240},
        coded_case{
            "g7231_packets", {"--loop-back", "--packets"}, "g7231", 4, counting(20, 1), 240}),
    [](const auto& info) { return info.param.name; });

TEST(vox_program, help_lists_every_option)
{
    const std::string text = run({program("vox"), "--help"});
    EXPECT_THAT(
        text, testing::ContainsRegex("-t, --transport=VALUE +transport layer: .* \\[TRANSPORT\\]"));
    size_t options = 0;
    for (const std::string_view line : split(text, '\n'))
        options += contains(line, " --");
    EXPECT_EQ(options, 47U);
}

TEST(vox_program, serves_from_the_polling_loop_and_ends_on_sigquit)
{
    process vox{{program("vox"), "--audio=dummy", "--poll-inval=5"}};
    EXPECT_EQ(connect_when_up("/tmp/vox0").outcome(hex("01")), "internal error");
    EXPECT_THAT(vox.output(), HasSubstr("set poll interval: 5\n"));
    ::kill(vox.pid(), SIGQUIT);
    EXPECT_EQ(vox.wait(), 0);
}

TEST(vox_program, a_failed_start_ends_with_255)
{
    process vox{{program("vox"), "--voxdir=/missing"}};
    EXPECT_EQ(vox.wait(), 255);
    EXPECT_THAT(vox.output(), HasSubstr("cannot create vox#0\n"));
}

} // namespace
} // namespace gw::test
