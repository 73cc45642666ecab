/*
 * Drives one RTP session over real UDP sockets, with a test peer as the far end. Packets with
 * chosen sequence numbers, lengths and sources go in, and the tests look at what is delivered, at
 * the source state that the session keeps, and at the reports it sends. That state carries over
 * from packet to packet, so the order of deliveries matters within each test. Time moves only when
 * a test advances the clock, which makes timestamps and delays exact.
 */
#include "tests/framework/captured_log.h"
#include "tests/vox/rtp/fixture.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace std::string_literals;
using namespace vox;
using testing::HasSubstr;

std::string packet(unsigned sequence, unsigned timestamp = 0, unsigned ssrc = 0xaabbccdd)
{
    return wire(format("8008 %04x %08x %08x d5d5", sequence, timestamp, ssrc));
}

struct rtp : udp_session_fixture {
    // A letter for each packet: delivered or not.
    std::string verdicts(std::initializer_list<unsigned> sequences)
    {
        // The session keeps its source between calls, so a later string of letters goes on from
        // where the last one stopped.
        std::string letters;
        for (const unsigned sequence : sequences)
            letters += deliver(packet(sequence)) == packet(sequence) ? 'y' : 'n';
        return letters;
    }

    int deliver_rtcp(const std::string& digits)
    {
        pollfd watch{rtp_session_get_rtcp_socket(*session), POLLIN};
        // The poll gives the datagram time to arrive, as rtcp_recv does not wait for one.
        peer.send(socket_address(watch.fd), wire(digits));
        ::poll(&watch, 1, static_cast<int>(patience.count()));
        return rtcp_recv(*session);
    }
};

TEST_F(rtp, sending_stamps_a_copy)
{
    // The highest sequence number, so that the second send shows the wrap to 0.
    session->sequence = 0xffff;
    // Version, sequence and SSRC are blank here and filled in on the wire, while the marker,
    // payload type and timestamp are kept. The buffer is const and sent twice, so the stamping
    // must happen in a copy.
    const byte_vector mine = hex("00 88 0000 00000a00 00000000 d5d5");
    EXPECT_EQ(rtp_send(*session, mine), 14);
    EXPECT_EQ(rtp_send(*session, mine), 14);
    EXPECT_EQ(peer.receive(patience), wire("80 88 ffff 00000a00 01020304 d5d5"));
    EXPECT_EQ(peer.receive(patience), wire("80 88 0000 00000a00 01020304 d5d5"));

    clock.advance(100h);
    // The timestamp runs on from the last one sent at 8000 ticks a second. 100 hours make
    // 2,880,000,000 ticks, beyond a signed 32-bit int, hence the unsigned factor.
    EXPECT_EQ(rtp_session_get_current_timestamp(*session), 0xa00 + 100U * 3600 * 8000);
    EXPECT_LT(rtp_send(*session, hex("8008")), 0);
    EXPECT_LT(rtp_send(*session, byte_vector(5000)), 0);
}

TEST_F(rtp, a_source_is_believed_from_its_second_packet_in_a_row)
{
    // 65533 does not follow 65530, so the source is believed only from 65534. The late 65535 is
    // still taken after the wrap to 0, and so is the jump ahead from 0 to 2998.
    EXPECT_EQ(verdicts({65530, 65533, 65534, 65535, 0, 65535, 2998}), "nnyyyyy");
    EXPECT_EQ(session->source.cycles, 65536);
    // 5998 lies 3000 ahead of 2998, which is too far, and 2999 goes on as before. 40000 is refused
    // as well, but 40001 follows it directly, so the source restarts there and counts only 40001
    // and 40002 as received.
    EXPECT_EQ(verdicts({5998, 2999, 40000, 40001, 40002}), "nynyy");
    EXPECT_EQ(session->source.received, 2);

    EXPECT_EQ(deliver(packet(40003, 0, 7)), "0");
    // The one packet from SSRC 7 displaced the old source, which must now show two in a row again.
    EXPECT_EQ(verdicts({40003, 40004}), "ny");
}

TEST_F(rtp, lengths_inside_a_packet_are_checked_and_padding_is_removed)
{
    verdicts({1, 2});
    // In turn: 11 bytes, less than a header; version 1; two CSRCs with seven bytes for them; an
    // extension of two words with six bytes left; padding of 255 bytes; padding of three where
    // only two bytes follow the header.
    for (const char* bad : {"8008 0003 00000000 aabbcc", "4008 0003 00000000 aabbccdd",
                            "8208 0003 00000000 aabbccdd 00000001 000000",
                            "9008 0003 00000000 aabbccdd bede0002 10aa0000 d5d5",
                            "a008 0003 00000000 aabbccdd d5ff", "a008 0003 00000000 aabbccdd d503"})
        EXPECT_EQ(deliver(wire(bad)), format("%d", -EIO)) << bad;
    // The last byte counts itself among the three of padding. The result equals packet(3), so the
    // padding bit is cleared too.
    EXPECT_EQ(deliver(wire("a008 0003 00000000 aabbccdd d5d5 000003")), packet(3));
}

TEST_F(rtp, discarding_what_piled_up_leaves_the_source_known)
{
    for (unsigned sequence = 1; sequence <= 50; ++sequence)
        peer.send(rtp_address(*session), packet(sequence));
    // Datagrams may still be on their way, so discarding is repeated until the last one has been
    // seen. Discarded packets still update the source, which is why 51 is heard at once.
    EXPECT_TRUE(eventually([&] {
        rtp_discard_pending(*session);
        return session->source.max_seq == 50;
    }));
    EXPECT_EQ(verdicts({51}), "y");
}

TEST_F(rtp, only_the_last_close_closes)
{
    rtp_set_crypt(*session, create_vos2000_crypt(1));
    // The fixture holds the first open, so this is the second, and the first close must leave the
    // socket and the scrambler in place.
    ASSERT_EQ(rtp_session_open(*session, both_ways), 0);
    rtp_session_close(*session);
    EXPECT_TRUE(session->crypt && rtp_session_get_rtp_socket(*session) >= 0);
    rtp_session_close(*session);
    EXPECT_FALSE(session->crypt || rtp_session_get_rtp_socket(*session) >= 0);
    rtp_session_close(*session);
    ASSERT_EQ(rtp_session_open(*session, both_ways), 0);
    EXPECT_EQ(verdicts({1, 2}), "ny");
}

TEST_F(rtp, a_report_on_the_wire)
{
    rtp_session_set_sdes(*session, sdes_item::cname, "s0001@host");
    EXPECT_EQ(rtp_session_set_sdes(*session, sdes_item::priv, "x"), -EINVAL);
    // Ten characters of name end on a word boundary, yet the list needs a closing zero, so a whole
    // word of zeros follows.
    const std::string sdes = "81ca0005 01020304 010a" + to_hex("s0001@host") + "00000000";
    rtp_send(*session, hex("8008 0000 00001000 00000000 d5d5"));
    peer.receive(patience);
    rtcp_send(*session);
    EXPECT_EQ(peer.receive(patience),
              wire("80c80006 01020304 eb1facc0 00000000 00001000 00000001 00000002" + sdes));

    // Packet 12 is lost, and 13 comes 20 ms late.
    deliver(packet(10, 0));
    deliver(packet(11, 160));
    clock.advance(60ms);
    deliver(packet(13, 480));
    deliver_rtcp("80c80006 aabbccdd 11112222 33334444 00000000 00000000 00000000");
    clock.advance(1440ms);
    rtp_stats stats;
    rtcp_send(*session, &stats);
    // The timestamp is 0x1000 plus 1.5 s at 8000 ticks, 0x3ee0. Packet 10 only introduces the
    // source but is the first one expected: of 10 to 13, four, two were received, so 2 are lost
    // and the fraction is 2 * 256 / 4 = 0x80. Packet 13 is 160 ticks late, and a sixteenth of that
    // is the jitter of 10. 22223333 is the middle of the peer's NTP time.
    EXPECT_EQ(peer.receive(patience),
              wire("81c8000c 01020304 eb1facc1 800002d7 00003ee0 00000001 00000002"
                   "aabbccdd 80000002 0000000d 0000000a 22223333 00016b6c" +
                   sdes));
    EXPECT_EQ(stats.received_total, 2);
    EXPECT_EQ(stats.mean_d_ms, 10);
    EXPECT_EQ(stats.max_d_ms, 20);
    // Whole packets are counted here, 2 * 14 bytes, while the sender's count in the report is of
    // payload alone.
    EXPECT_EQ(stats.octets_received, 28);
}

TEST_F(rtp, rtcp_is_taken_from_the_current_source_and_only_when_whole)
{
    verdicts({1, 2});
    captured_log log;
    const std::string report = "80c80006 aabbccdd 11112222 33334444 00000000 00000000 00000000";
    // In turn: cut off inside the SSRC; version 1; a sender report without its sender info; a
    // length beyond the datagram; a report block announced but absent; a name of three characters
    // with two present; a stray half header after a good report.
    for (const std::string& bad :
         {"80c80001 aabb"s, "40c90001 aabbccdd"s, "80c80001 aabbccdd"s, "80c90002 aabbccdd"s,
          "81" + report.substr(2), report + "81ca0002 aabbccdd 01036162", report + "80cb"})
        EXPECT_EQ(deliver_rtcp(bad), -EIO) << bad;
    EXPECT_EQ(deliver_rtcp("80c90001 00000007"), 8);
    // Neither the reports spoilt by what follows them nor the whole one from SSRC 7 may leave a
    // trace in the source.
    EXPECT_FALSE(session->source.last_sr_arrival);
    EXPECT_EQ(log.take(), "");

    // 28 bytes of report and 16 of description. Item type 9 is not known, but is logged and does
    // not spoil the packet.
    EXPECT_EQ(deliver_rtcp(report + "81ca0003 aabbccdd 01026162 0901 78 00"), 44);
    EXPECT_EQ(session->source.last_sr_timestamp, 0x22223333);
    EXPECT_THAT(log.take(), HasSubstr("\tSource Description:\n\t\tssrc: 2864434397\n"
                                      "\t\tcanonical name: \"ab\"\n\t\t!!unkown: \"x\"\n"));
}

} // namespace
} // namespace gw::test
