// The real vox on the simulated board, with the test in the place of its two clients.
#include "tests/support/scratch_root.h"
#include "tests/system/support/board.h"
#include "tests/vox/support/vox_clients.h"

#include <gmock/gmock.h>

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
