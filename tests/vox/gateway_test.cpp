#include "tests/support/scratch_root.h"
#include "tests/vox/support/vox_rig.h"
#include "vox/codec/formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gw::test {
namespace {

using testing::IsEmpty;

class gateway : public testing::Test, protected vox_rig {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }

    // What a digit looks like on the wire, to tell scrambled from clear.
    static bool sends_in_the_clear(vox_link& link, far_end& peer, int32_t channel_id = 1)
    {
        EXPECT_EQ(link.send_digits(channel_id, 101, "7"), "ok");
        const rtp_fields first = peer.take().at(0);
        return first.payload_type == 101 && first.payload == hex("070d0000");
    }
};

bool is_free(uint16_t port)
{
    const unique_fd socket{::socket(AF_INET, SOCK_DGRAM, 0)};
    const sockaddr_in address = loopback(port);
    return ::bind(socket.get(), as_sockaddr(address), sizeof address) == 0;
}

TEST_F(gateway, information_waits_for_the_codec_of_the_group_and_then_stays)
{
    vox_link link = line(2);
    EXPECT_EQ(link.outcome(hex("01")), "internal error");
    vox_link client = unit(3);
    client.say({"protocal_sock=/tmp/vox2", "codec=ulaw", "group=1", "type=SFCLI"});
    client.say({"protocal_sock=/tmp/vox19", "protocal_sock=/tmp/vox-1", "protocal_sock=/tmp/vox2"});
    client.say({"codec=speex", "codec=g729b"});
    EXPECT_FALSE(link.get_info());

    unit(7).say({"group=1", "codec=g729ab", "codec=alaw"});
    client.say({"group=2", "codec=ulaw", "protocal_sock=/tmp/vox2"});
    const media_gateway_info info = link.get_info().value();
    EXPECT_EQ(info.name, "simple vox");
    ASSERT_EQ(info.devices.size(), 1U);
    EXPECT_EQ(info.devices[0].name, "kvdsp");
    EXPECT_THAT(info.devices[0].formats, testing::ElementsAre(vox::g729ab_format));
    EXPECT_FALSE(line(0).get_info());
}

TEST_F(gateway, a_channel_is_opened_aimed_renamed_and_closed)
{
    vox_link link = line(0);
    const channel_info opened = link.open_channel({.channel_id = 1,
                                                   .rtp_session_id = 1,
                                                   .mode = 3,
                                                   .remote_rtcp = loopback(5060),
                                                   .format = vox::alaw_format})
                                    .value();
    const uint16_t port = port_of(opened.local_rtp.value());
    EXPECT_EQ(endpoint_text(opened.local_rtcp.value()), format("127.0.0.1:%d", port + 1));
    EXPECT_FALSE(opened.format);
    EXPECT_FALSE(is_free(port));

    channel_info expected = opened;
    expected.remote_rtp = loopback(4000);
    EXPECT_EQ(link.request(encode_request(hex("05 01000000"),
                                          {.rtp_session_id = 1, .remote_rtp = loopback(4000)})),
              encode_request(hex("06 01000000"), expected));
    expected.channel_id = 9;
    EXPECT_EQ(
        link.request(encode_request(hex("05 01000000"), {.channel_id = 9, .rtp_session_id = 1})),
        encode_request(hex("06 09000000"), expected));

    EXPECT_EQ(link.request(hex("07 09000000 01")), hex("08"));
    EXPECT_EQ(link.outcome(hex("09 01000000")), "invalid channel id");
    EXPECT_EQ(link.request(hex("09 09000000")), hex("0a"));
    EXPECT_TRUE(is_free(port));
}

TEST_F(gateway, every_bad_request_gets_its_error_and_the_session_goes_on)
{
    vox_link link = line(0);
    far_end peer;
    ASSERT_TRUE(peer.connect(link, 0));
    const std::string info(66, '0');
    const std::pair<std::string, const char*> cases[] = {
        {"03", "invalid request"},
        {"03" + info + "00", "invalid request"},
        {"03" + info, "operation failed"}, // no remote address by which to choose an interface
        {"05 0000", "invalid request"},
        {"05 02000000" + info, "invalid channel id"},
        {"07 02000000 01", "invalid channel id"},
        {"07 00000000", "invalid channel id"},
        {"07 00000000 02", "no format"},
        {"09 0000", "invalid channel id"},
        {"0b 06 0000", "request event not support"},
        {"0d 06", "process request failed"},
        {"0d 05 00000000 0200 6531", "process request failed"},
        {"0d 06 02000000 0200 6531", "process request failed"},
        {"0d 06 00000000 0300 6531", "process request failed"},
        {"0d 06 00000000 0200 6541", "process request failed"},
        {"0f 05 6372797074", "process request failed"},
        {"0f 05 6372797074 01", "process request failed"},
        {"0f 05 6372797074 01 78", "process request failed"},
        {"0f 01 78 00", "process request failed"},
        {"00", "unknown request"},
        {"02", "unknown request"},
    };
    for (const auto& [request, error] : cases)
        EXPECT_EQ(link.outcome(hex(request)), error) << request;
    EXPECT_EQ(link.outcome(hex("0d 06 00000000 0000")), "ok"); // no digits to send
    EXPECT_THAT(peer.take(), IsEmpty());
    EXPECT_EQ(link.outcome(hex("09 00000000")), "ok");
}

TEST_F(gateway, messages_may_arrive_in_any_pieces_but_not_too_long)
{
    vox_link link = line(0);
    vox_link other = line(0);
    const byte_vector unknown = join({hex("00"), bytes_of("unknown request"), hex("00")});
    for (const char* piece : {"00", "00", "02", "00", "63", "63 0100 63"})
        link.send_raw(hex(piece));
    EXPECT_EQ(link.receive(), unknown);
    EXPECT_EQ(link.receive(), unknown);
    EXPECT_EQ(link.request(byte_vector(1024, 99)), unknown);

    EXPECT_THAT(link.request(byte_vector(1025, 99)), IsEmpty());
    EXPECT_EQ(control->gateways[0]->sessions.size(), 1U);
    EXPECT_EQ(other.request(hex("63")), unknown);
}

TEST_F(gateway, a_client_that_reads_no_replies_loses_only_its_own_session)
{
    vox_link deaf = line(0);
    for (int i = 0; i < 10000 && !control->gateways[0]->sessions.empty(); ++i)
        deaf.send(hex("63"));
    EXPECT_THAT(control->gateways[0]->sessions, IsEmpty());
    EXPECT_EQ(line(0).outcome(hex("63")), "unknown request");
}

TEST_F(gateway, channels_share_an_rtp_session_which_ends_with_the_connection)
{
    const uint16_t port = free_port();
    const std::string option = format("--rtp-port=%d", port);
    ASSERT_TRUE(start({option.c_str()}));
    vox_link link = line(0);
    far_end peer;
    ASSERT_TRUE(peer.connect(link, 1, 5));
    ASSERT_TRUE(peer.connect(link, 2, 5));
    EXPECT_EQ(link.outcome(encode_request(
                  hex("03"), {.channel_id = 3, .mode = 3, .remote_rtp = loopback(4000)})),
              "operation failed"); // the only port is taken
    link.request(hex("09 01000000"));
    EXPECT_FALSE(is_free(port));
    link.close();
    EXPECT_TRUE(is_free(port));
}

TEST_F(gateway, digits_go_out_as_trains_of_eight_with_one_timestamp)
{
    vox_link link = line(0);
    far_end peer;
    ASSERT_TRUE(peer.connect(link));
    EXPECT_EQ(link.send_digits(1, 0x80 | 97, "1#"), "ok");
    const std::vector<rtp_fields> packets = peer.take();
    ASSERT_EQ(packets.size(), 16U);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].payload_type, 97);
        EXPECT_EQ(packets[i].marker, i % 8 == 0);
        EXPECT_EQ(packets[i].payload.at(0), i < 8 ? 1 : 11);
        EXPECT_EQ(packets[i].timestamp, packets[0].timestamp);
        EXPECT_EQ(packets[i].sequence, static_cast<uint16_t>(packets[0].sequence + i));
    }
    EXPECT_EQ(link.send_digits(1, 97, "2A3"), "process request failed");
    EXPECT_EQ(peer.take().size(), 8U);
}

TEST_F(gateway, the_scrambler_covers_channels_that_are_open_opened_later_or_taken_up_again)
{
    vox_link link = line(0);
    far_end first;
    far_end second;
    ASSERT_TRUE(first.connect(link, 1, 1));
    EXPECT_EQ(link.set_attribute("callReferenceValue", "77"), "ok");
    EXPECT_EQ(link.set_attribute("crypt", "VOS2000"), "ok");
    EXPECT_EQ(link.set_attribute("crypt", "ROT13"), "process request failed");
    ASSERT_TRUE(second.connect(link, 2, 2));
    EXPECT_FALSE(sends_in_the_clear(link, first, 1));
    EXPECT_FALSE(sends_in_the_clear(link, second, 2));

    link.request(hex("09 01000000"));
    ASSERT_TRUE(first.connect(link, 1, 1));
    EXPECT_FALSE(sends_in_the_clear(link, first));
    EXPECT_EQ(link.set_attribute("crypt", ""), "ok");
    EXPECT_TRUE(sends_in_the_clear(link, first));
}

TEST_F(gateway, a_scrambler_that_lacks_its_setting_is_refused)
{
    vox_link link = line(0);
    for (const char* kind : {"X-ACrypt", "N2C"})
        EXPECT_EQ(link.set_attribute("crypt", kind), "process request failed") << kind;
    far_end peer;
    ASSERT_TRUE(peer.connect(link));
    EXPECT_EQ(link.set_attribute("crypt", "X-ACrypt"), "process request failed");
}

TEST_F(gateway, et263_can_be_the_default_of_every_session)
{
    ASSERT_TRUE(
        start({"--enable-et263-crypt=1", "--et263-crypt-type=1", "--et263-crypt-depth=16"}));
    vox_link link = line(0);
    far_end peer;
    ASSERT_TRUE(peer.connect(link));
    EXPECT_FALSE(sends_in_the_clear(link, peer));
}

TEST_F(gateway, symmetric_rtp_answers_to_where_the_packets_come_from)
{
    for (const bool symmetric : {false, true}) {
        ASSERT_TRUE(start({symmetric ? "--symmetric-rtp=1" : "--symmetric-rtp=2"}));
        vox_link link = line(0);
        far_end announced;
        far_end actual;
        ASSERT_TRUE(announced.connect(link));
        sip_unit(0).say({"opt=READ"});
        actual.gateway = announced.gateway;
        actual.send(8, counting(160));
        actual.send(8, counting(160));
        settle();
        link.send_digits(1, 101, "1");
        EXPECT_EQ((symmetric ? actual : announced).take().size(), 8U);
    }
}

} // namespace
} // namespace gw::test
