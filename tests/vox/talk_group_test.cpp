#include "tests/support/scratch_root.h"
#include "tests/vox/support/vox_rig.h"
#include "vox/codec/pcm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

// One SIP line with a call on it.
struct sip_call {
    explicit sip_call(int index, int group = 0, const std::string& codec = "alaw")
        : unit{vox_rig::sip_unit(index, codec, group)}, line{vox_rig::line(index)}
    {
        EXPECT_TRUE(peer.connect(line));
    }

    // Takes the floor, and gets the far end's stream past its probation.
    void talk()
    {
        unit.say({"opt=READ"});
        say(0);
    }
    // A packet of 20 ms whose every sample is `value`.
    void say(uint8_t value)
    {
        peer.send(8, byte_vector(160, value));
        settle();
    }
    // Another sender to the call's port: a stranger, or the phone from another port of its NAT.
    far_end another_sender() const
    {
        far_end other;
        other.gateway = peer.gateway;
        return other;
    }
    std::vector<int> heard()
    {
        std::vector<int> values;
        for (const rtp_fields& packet : peer.take())
            values.push_back(packet.payload.at(0));
        return values;
    }

    vox_link unit;
    vox_link line;
    far_end peer;
};

class talk_group : public testing::Test, protected vox_rig {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }

    void radio_says(int index, uint8_t value)
    {
        for (int frame = 0; frame < 2; ++frame)
            board.feed(format("/dev/kvdsp%d", index), dsp_frame(1, 0, 0, byte_vector(80, value)));
        settle();
    }
    // 20 ms of speech that starts at the sample `at` of the DSP's own clock, as either interface
    // of the driver gives it.
    void radio_speaks_at(int index, uint32_t at)
    {
        const std::string node = format("/dev/kvdsp%d", index);
        if (packet_interface) {
            board.feed(node, build_rtp({.payload_type = 8,
                                        .sequence = static_cast<uint16_t>(at / 160),
                                        .timestamp = at,
                                        .payload = byte_vector(160, 0x55)}));
        } else {
            for (uint32_t half : {0U, 80U})
                board.feed(node, dsp_frame(1, 0, static_cast<uint16_t>((at + half) / 2),
                                           byte_vector(80, 0x55)));
        }
        settle();
        clock.advance(20ms);
    }
    // The first sample of each frame.
    std::vector<int> radio_heard(int index)
    {
        std::vector<int> values;
        for (const byte_vector& frame : board.take_written(format("/dev/kvdsp%d", index)))
            values.push_back(frame.at(kvdsp::frame_header_size));
        return values;
    }
};

TEST_F(talk_group, the_talker_feeds_the_writers_of_its_own_group)
{
    sip_call caller{0};
    sip_call listener{1};
    sip_call elsewhere{2, 1};
    vox_link radio = radio_unit(0);
    vox_link paused = radio_unit(1);
    vox_link module = unit(7);
    module.say({"group=0", "type=GSM", "hw=3", "opt=WRITE"});
    unit(8).say({"group=0", "type=REC", "addr=10.0.0.1", "opt=WRITE"});
    for (vox_link* link : {&listener.unit, &elsewhere.unit, &radio})
        link->say({"opt=WRITE"});

    caller.talk();
    caller.say(11);
    EXPECT_THAT(listener.heard(), ElementsAre(11));
    EXPECT_THAT(radio_heard(0), ElementsAre(11, 11));
    EXPECT_THAT(radio_heard(3), ElementsAre(11, 11));

    caller.unit.say({"opt=WRITE"});
    radio.say({"opt=READ"});
    caller.say(12);
    radio_says(0, 13);
    radio.say({"opt=PAUSE"});
    radio_says(0, 14);
    EXPECT_THAT(caller.heard(), ElementsAre(13));
    EXPECT_THAT(listener.heard(), ElementsAre(13));
    EXPECT_THAT(radio_heard(3), ElementsAre(13, 13));
    EXPECT_THAT(radio_heard(0), IsEmpty());
    EXPECT_THAT(radio_heard(1), IsEmpty());
    EXPECT_THAT(elsewhere.heard(), IsEmpty());
}

TEST_F(talk_group, a_header_extension_is_not_played)
{
    sip_call caller{0};
    vox_link radio = radio_unit(0);
    radio.say({"opt=WRITE"});
    caller.unit.say({"opt=READ"});
    for (const char* sequence : {"0001", "0002"}) {
        const byte_vector head =
            hex(format("9008 %s 00000000 aabbccdd bede0001 10ff0000", sequence));
        caller.peer.socket.send(caller.peer.gateway, text_of(join({head, byte_vector(160, 7)})));
        settle();
    }
    EXPECT_THAT(radio_heard(0), ElementsAre(7, 7));
}

// Anyone who can reach the call's port may send to it, but only the phone is on the air.
TEST_F(talk_group, a_stranger_is_neither_heard_on_the_radio_nor_answered)
{
    for (const char* symmetric : {"--symmetric-rtp=2", "--symmetric-rtp=1"}) {
        SCOPED_TRACE(symmetric);
        ASSERT_TRUE(start({symmetric}));
        sip_call phone{0};
        vox_link radio = radio_unit(0);
        radio.say({"opt=WRITE"});
        phone.talk();
        phone.say(11);
        phone.say(12);
        far_end stranger = phone.another_sender();
        for (int packet = 0; packet < 3; ++packet)
            stranger.send(8, byte_vector(160, 99));
        phone.say(13);
        EXPECT_THAT(radio_heard(0), ElementsAre(11, 11, 12, 12, 13, 13));

        phone.unit.say({"opt=WRITE"});
        radio.say({"opt=READ"});
        radio_says(0, 14);
        EXPECT_THAT(phone.heard(), ElementsAre(14));
        EXPECT_THAT(stranger.take(), IsEmpty());
    }
}

TEST_F(talk_group, a_scrambled_listener_spoils_nothing_for_the_next)
{
    sip_call scrambled{0};
    sip_call clear{1};
    sip_call caller{2};
    ASSERT_EQ(scrambled.line.set_attribute("callReferenceValue", "77"), "ok");
    ASSERT_EQ(scrambled.line.set_attribute("crypt", "VOS2000"), "ok");
    scrambled.unit.say({"opt=WRITE"});
    clear.unit.say({"opt=WRITE"});
    caller.talk();
    caller.say(5);

    // vos2000: a zero and the length stand in for the first byte, and the rest is XORed with 77.
    const std::optional<std::string> datagram = scrambled.peer.socket.receive();
    ASSERT_TRUE(datagram);
    byte_vector packet = to_vector(bytes_of(*datagram));
    ASSERT_EQ(packet.size(), 1 + 12 + 160);
    EXPECT_EQ(packet[0], 0);
    EXPECT_EQ(packet[1], packet.size() - 1);
    EXPECT_NE(to_vector(byte_view{packet}.last(160)), byte_vector(160, 5));
    packet.erase(packet.begin());
    for (uint8_t& byte : packet)
        byte ^= 77;
    packet[0] = 0x80;
    EXPECT_EQ(parse_rtp(packet).payload, byte_vector(160, 5));
    EXPECT_EQ(clear.peer.take().at(0).payload, byte_vector(160, 5));
}

TEST_F(talk_group, speech_from_before_the_first_read_stays_off_the_air)
{
    sip_call caller{0};
    radio_unit(0).say({"opt=WRITE"});
    for (int i = 0; i < 50; ++i)
        caller.say(1);
    caller.unit.say({"opt=READ"});
    caller.say(2);
    caller.say(2);
    EXPECT_THAT(radio_heard(0), testing::AllOf(testing::Not(IsEmpty()), testing::Each(2)));
}

TEST_F(talk_group, a_channel_takes_part_in_the_directions_of_its_mode)
{
    sip_call caller{0};
    far_end sends_only;
    far_end receives_only;
    ASSERT_TRUE(sends_only.connect(caller.line, 2, 2, channel_sends));
    ASSERT_TRUE(receives_only.connect(caller.line, 3, 3, channel_receives));
    vox_link radio = radio_unit(0);
    radio.say({"opt=WRITE"});
    caller.talk();
    for (int i = 0; i < 2; ++i) {
        sends_only.send(8, byte_vector(80, 2));
        receives_only.send(8, byte_vector(80, 3));
    }
    settle();
    caller.say(1);
    EXPECT_THAT(radio_heard(0), ElementsAre(3, 1, 1));

    caller.unit.say({"opt=WRITE"});
    radio.say({"opt=READ"});
    radio_says(0, 4);
    EXPECT_EQ(sends_only.take().size(), 1U);
    EXPECT_THAT(receives_only.take(), IsEmpty());
}

// The agent switches a channel off while the far end holds the call.
TEST_F(talk_group, a_channel_switched_off_sends_nothing_until_it_is_switched_on)
{
    sip_call holder{0};
    vox_link radio = radio_unit(0);
    holder.unit.say({"opt=WRITE"});
    radio.say({"opt=READ"});
    ASSERT_EQ(holder.line.outcome(hex("07 01000000 00")), "ok");
    radio_says(0, 4);
    EXPECT_THAT(holder.heard(), IsEmpty());

    EXPECT_EQ(holder.line.send_digits(1, 101, "1"), "ok");
    EXPECT_THAT(holder.peer.take(), IsEmpty());

    ASSERT_EQ(holder.line.outcome(hex("07 01000000 01")), "ok");
    radio_says(0, 5);
    EXPECT_THAT(holder.heard(), ElementsAre(5));
}

TEST_F(talk_group, a_call_taken_off_hold_learns_its_peer_anew)
{
    sip_call phone{0};
    vox_link radio = radio_unit(0);
    radio.say({"opt=WRITE"});
    phone.talk();
    phone.say(11);
    phone.say(12);
    phone.say(13);
    EXPECT_THAT(radio_heard(0), Contains(13));

    // On hold the phone's NAT forgets it, and it comes back from another port.
    far_end moved = phone.another_sender();
    ASSERT_EQ(phone.line.outcome(hex("07 01000000 00")), "ok");
    moved.send(8, byte_vector(160, 20));
    settle();
    EXPECT_THAT(radio_heard(0), IsEmpty());
    ASSERT_EQ(phone.line.outcome(hex("07 01000000 01")), "ok");
    for (const uint8_t value : std::to_array<uint8_t>({21, 22, 23}))
        moved.send(8, byte_vector(160, value));
    settle();
    EXPECT_THAT(radio_heard(0), Contains(23));
}

TEST_F(talk_group, closing_either_of_two_channels_on_one_rtp_session_keeps_the_audio)
{
    for (const char* close : {"09 01000000", "09 02000000"}) {
        sip_call caller{0};
        ASSERT_TRUE(caller.peer.connect(caller.line, 2, 1));
        radio_unit(0).say({"opt=WRITE"});
        caller.talk();
        ASSERT_EQ(caller.line.outcome(hex(close)), "ok");
        caller.say(6);
        EXPECT_THAT(radio_heard(0), ElementsAre(6, 6)) << close;

        caller.line.close();
        caller.say(7);
        EXPECT_THAT(radio_heard(0), IsEmpty());
    }
}

TEST_F(talk_group, a_restarted_portwarden_takes_its_units_over)
{
    sip_call listener{0};
    vox_link old_radio = radio_unit(0);
    old_radio.say({"opt=READ"});
    old_radio.send_raw(hex("0900 6f70")); // it dies in the middle of a command

    sip_unit(0).say({"opt=WRITE"});
    vox_link radio = radio_unit(0);
    EXPECT_THAT(old_radio.receive(), IsEmpty());
    radio.say({"opt=READ"});
    radio_says(0, 8);
    EXPECT_THAT(listener.heard(), ElementsAre(8));

    radio.say({"group=1"});
    radio_says(0, 9);
    EXPECT_THAT(listener.heard(), IsEmpty());
    EXPECT_EQ(control->groups[0].units.size(), 1U);
}

TEST_F(talk_group, pause_keeps_the_device_channel_and_stop_closes_it)
{
    vox_link radio = radio_unit(2, "ulaw");
    radio.say({"opt=READ", "opt=PAUSE"});
    EXPECT_THAT(requested(kvdsp::request_codec), ElementsAre(0x80000050));
    radio.say({"opt=STOP", "opt=STOP", "opt=READ"});
    EXPECT_THAT(requested(kvdsp::request_codec),
                ElementsAre(0x80000050, kvdsp::codec_disabled, 0x80000050));
}

TEST_F(talk_group, bad_commands_change_nothing_and_a_long_one_ends_its_connection)
{
    sip_call listener{0};
    listener.unit.say({"opt=WRITE"});
    vox_link radio = radio_unit(0);
    radio.say({"opt=READ", "group=4", "group=-1", "group=", "hw=4", "hw=x", "type=TV", "opt=DANCE",
               "codec=ulaw", "protocal_sock=/tmp/vox99", "hello", std::string(1024, 'x')});
    radio.send(byte_vector(1025, 'x'));
    EXPECT_THAT(radio.receive(), IsEmpty());
    radio_says(0, 1);
    EXPECT_THAT(listener.heard(), ElementsAre(1));

    // Each of these lacks something that the command needs.
    board.requests.clear();
    unit(10).say({"opt=READ", "type=PTT", "opt=WRITE", "opt=STOP", "hw=1", "opt=READ", "group=3",
                  "opt=WRITE"});
    unit(11).say({"group=0", "type=SFCLI", "hw=1", "opt=READ", "opt=WRITE"});
    unit(12).say({"group=0", "type=PTT", "protocal_sock=/tmp/vox5", "opt=READ", "opt=WRITE"});
    radio_says(0, 2);
    EXPECT_THAT(board.requests, IsEmpty());
}

TEST_F(talk_group, digits_become_one_notice_each_on_both_dsp_interfaces)
{
    for (const bool packets : {false, true}) {
        packet_interface = packets;
        ASSERT_TRUE(start());
        datagram_sink notices{"/tmp/.qovui1"};
        sip_call caller{0};
        radio_unit(1).say({"opt=WRITE"});
        caller.talk();
        for (const char* blocks : {"040d0000", "040d00a0", "048d0320", "018d0320 028d0320"})
            caller.peer.send(101, hex(blocks), 0);
        settle();
        EXPECT_THAT(notices.take(), ElementsAre("DTMF 4", "DTMF 1", "DTMF 2"));
    }
}

// RFC 4733, 2.3: an event is stamped with its start, on the clock of the audio around it.
TEST_F(talk_group, digits_are_stamped_on_the_clock_of_the_speech_around_them)
{
    for (const bool packets : {false, true}) {
        packet_interface = packets;
        ASSERT_TRUE(start());
        sip_call caller{0};
        vox_link radio = radio_unit(0);
        caller.unit.say({"opt=WRITE"});
        radio.say({"opt=READ"});

        // The floor report goes out as the radio keys up, before its first words.
        EXPECT_EQ(caller.line.send_digits(1, 101, "1"), "ok");
        for (const uint32_t at : {24000U, 24160U, 24320U})
            radio_speaks_at(0, at);
        EXPECT_EQ(caller.line.send_digits(1, 101, "0"), "ok");
        for (const uint32_t at : {25080U, 25240U})
            radio_speaks_at(0, at);

        std::vector<rtp_fields> sent = caller.peer.take();
        ASSERT_EQ(sent.size(), 21U) << packets;
        const auto after = [&](size_t later, size_t earlier) {
            return static_cast<int32_t>(sent[later].timestamp - sent[earlier].timestamp);
        };
        EXPECT_EQ(sent[0].payload_type, 101);
        EXPECT_THAT(after(8, 0), testing::AllOf(testing::Ge(0), testing::Le(320))) << packets;
        EXPECT_EQ(after(9, 8), 160);
        EXPECT_EQ(after(10, 9), 160);
        EXPECT_EQ(sent[11].payload_type, 101);
        EXPECT_THAT(after(11, 10), testing::AllOf(testing::Gt(0), testing::Le(320))) << packets;
        EXPECT_EQ(after(19, 10), 25080 - 24320) << packets;
        EXPECT_EQ(after(20, 19), 160);
    }
}

TEST_F(talk_group, comfort_noise_reaches_the_dsp_once_on_both_dsp_interfaces)
{
    for (const bool packets : {false, true}) {
        packet_interface = packets;
        ASSERT_TRUE(start());
        sip_call caller{0, 0, "g729"};
        radio_unit(1, "g729").say({"opt=WRITE"});
        caller.talk();
        board.take_written("/dev/kvdsp1");
        caller.peer.send(18, counting(10));
        caller.peer.send(13, byte_vector{60});
        settle();
        // A speech frame and a comfort-noise frame, or the two packets as they came.
        const std::vector<byte_vector> written = board.take_written("/dev/kvdsp1");
        ASSERT_EQ(written.size(), 2U) << packets;
        EXPECT_EQ(written[1].size(), packets ? vox::rtp_header_size + 1 : kvdsp::frame_size)
            << packets;
    }
}

TEST_F(talk_group, a_pcm_device_talks_and_listens_like_a_radio)
{
    const auto linear = [](uint8_t value) {
        byte_vector samples(320);
        vox::pcm_convert(vox::pcm_type::alaw, byte_vector(160, value), vox::pcm_type::linear,
                         samples);
        return std::string{text_of(samples)};
    };
    write_file("/in.pcm", linear(21));
    ::setenv("AUFILE", "/in.pcm", 1);
    ::setenv("AUFILEPAT", "/tmp/out.pcm", 1);
    ASSERT_TRUE(start({"--audio=file"}));
    sip_call caller{0};
    vox_link radio = radio_unit(0);
    caller.unit.say({"opt=WRITE"});
    radio.say({"opt=READ"});
    run_for(clock, 50ms);
    EXPECT_THAT(caller.heard(), ElementsAre(21, 21, 21));

    caller.talk();
    radio.say({"opt=WRITE"});
    caller.say(22);
    run_for(clock, 65ms);
    // The packet is played once, not again and again.
    EXPECT_EQ(platform::read_file("/tmp/out.pcm"),
              std::string(160, '\0') + linear(22) + std::string(640, '\0'));
}

} // namespace
} // namespace gw::test
