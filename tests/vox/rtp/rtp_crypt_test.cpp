/*
 * Checks each packet scrambler in both directions against fixed bytes: a clear packet sent through
 * the session must reach the peer in the expected wire form, and that wire form delivered back
 * must come out clear. Packets too damaged to decipher must yield "-1". The fixture sets the
 * options and settings before a test body creates its scrambler, since creation gives null when
 * they are absent. One test stands a second scrambler at the phone's end to show that a call
 * learns its phone through the scrambling.
 */
#include "tests/framework/captured_log.h"
#include "tests/support/scrambler_settings.h"
#include "tests/vox/rtp/fixture.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace vox;

// A 12-byte RTP header and two bytes of payload. The 14 bytes do not fill whole blocks of eight,
// so the fast scrambler has to pad them to 16.
const std::string clear = "80 08 1234 00000a00 01020304 a1b2";

struct rtp_scrambler : udp_session_fixture {
    rtp_scrambler()
    {
        configure_scramblers();
        set_vox_options({"--et263-crypt-type=1", "--et263-crypt-depth=8"});
    }

    // Raw, so that only the scrambler judges what arrives.
    void use(rtp_crypt_ptr crypt)
    {
        ASSERT_TRUE(crypt);
        session->open_flags |= rtp_open_raw;
        rtp_set_crypt(*session, std::move(crypt));
    }

    void expect_wire_form(const std::string& digits)
    {
        rtp_send(*session, byte_vector(200, 0xff)); // must not shine through any padding
        // Takes the first packet off the socket, so that the next receive sees the scrambled form
        // of `clear`.
        peer.receive(patience);
        rtp_send(*session, hex(clear));
        EXPECT_EQ(to_hex(peer.receive(patience).value_or("")), to_hex(wire(digits)));
        EXPECT_EQ(deliver(wire(digits)), wire(clear));
    }

    void expect_refused(std::initializer_list<const char*> packets)
    {
        for (const char* digits : packets)
            EXPECT_EQ(deliver(wire(digits)), "-1") << digits;
    }
};

TEST_F(rtp_scrambler, fast)
{
    use(create_fast_crypt());
    expect_wire_form("03d10a7fcc5130d5 20a98c550d1abc30");
    // The second deciphers to one block that claims 15 bytes of padding.
    expect_refused({"03d10a7fcc5130d5 20", "31c1b7c4e329c17d"});
}

TEST_F(rtp_scrambler, a_stream_logs_its_padding_once_and_not_for_every_packet)
{
    use(create_fast_crypt());
    captured_log log;
    for (int packet = 0; packet < 3; ++packet)
        EXPECT_EQ(deliver(wire("03d10a7fcc5130d5 20a98c550d1abc30")), wire(clear));
    const std::string logged = log.take();
    const size_t first = logged.find("rtp_decrypt()");
    EXPECT_NE(first, std::string::npos);
    // Searching from one past the first hit would find a notice repeated for the second or third
    // packet.
    EXPECT_EQ(logged.find("rtp_decrypt()", first + 1), std::string::npos);
}

TEST_F(rtp_scrambler, et263)
{
    use(create_et263_crypt());
    // The first eight bytes travel as four 16-bit words in reverse order: 8008 1234 0000 0a00
    // becomes 0a00 0000 1234 8008. The rest is unchanged.
    expect_wire_form("0a00 0000 1234 8008 01020304 a1b2");
}

TEST_F(rtp_scrambler, vos2000)
{
    use(create_vos2000_crypt(0x2c));
    // After 00 comes the clear length, 0x0e for 14, then every byte from the second on XORed with
    // 0x2c: 08 becomes 24, 12 becomes 3e. The leading 80 is not carried but put back on receipt,
    // so 14 bytes travel as 15.
    expect_wire_form("00 0e 24 3e18 2c2c262c 2d2e2f28 8d9e");
    // The second names length 4, which needs three bytes behind it, and has two; the third names 0
    // and yet carries one.
    expect_refused({"0001", "00 04 24 3e", "00 00 24"});

    EXPECT_EQ(rtp_send(*session, byte_vector(256)), -1);
    // The result is the length on the wire: two bytes in front and 254 scrambled ones. 255 is the
    // most that the length byte can name.
    EXPECT_EQ(rtp_send(*session, byte_vector(255)), 256);
    // The first packet to arrive is the one of 255 bytes, so the refused one sent nothing.
    EXPECT_EQ(peer.receive(patience).value_or("").substr(0, 2), wire("00ff"));
}

TEST_F(rtp_scrambler, avs_goes_to_its_own_port_and_names_the_real_one)
{
    rtp_session_set_remote_addr(*session, loopback(7078), std::nullopt);
    use(create_avs_crypt(*session, peer.port()));
    // 0x1ba6 is 7078, the remote's real port; the clear packet follows the four-byte prefix as it
    // is.
    expect_wire_form("1ba6 0091" + clear);
    expect_refused({"1ba6 00"});
}

TEST_F(rtp_scrambler, n2c)
{
    use(create_n2c_crypt(1, 1));
    // 000e is the clear length, and with these settings each byte is raised by three: 80 becomes
    // 83, a1 becomes a4.
    expect_wire_form("0001 000e 83 0b 1537 03030d03 04050607 a4b5");
    expect_refused({"0001 000e 83 0b 1537 03030d03 04050607 a4"});
}

TEST_F(rtp_scrambler, ecm)
{
    use(create_ecm_crypt());
    // Each byte has its hex digits swapped and is then XORed with the next character of the pad:
    // 80 turns to 08, and with '9' (0x39) gives 31.
    expect_wire_form("31 b0 1172 35309938 23435472 2e4d"); // the pad begins "900150983cd24f"
}

// Only the clear header shows a run in sequence.
TEST_F(rtp_scrambler, a_scrambled_call_learns_its_phone)
{
    udp_peer phone;
    udp_peer stranger;
    session = open_session(loopback(free_port()), both_ways | rtp_open_symmetric);
    rtp_set_crypt(*session, create_fast_crypt());
    const rtp_crypt_ptr theirs = create_fast_crypt();
    const rtp_road road{
        [&](udp_peer& from, const std::string& datagram) {
            // encrypt works in place and may lengthen the packet, so the datagram is copied into a
            // buffer of the full packet size.
            std::array<uint8_t, rtp_max_packet> buffer{};
            std::copy(datagram.begin(), datagram.end(), buffer.begin());
            const int length = theirs->ops->encrypt(*theirs, buffer, datagram.size());
            from.send(rtp_address(*session), text_of(byte_view{buffer}.first(length)));
            return next_packet(*session);
        },
        [&](udp_peer& at) -> std::optional<std::string> {
            byte_vector datagram = to_vector(bytes_of(at.receive(patience).value_or("")));
            const int length = rtp_crypt_decrypt(theirs.get(), datagram);
            return std::string{text_of(byte_view{datagram}.first(std::max(length, 0)))};
        },
    };
    expect_only_the_phone_is_heard(*session, road, phone, stranger);
}

TEST_F(rtp_scrambler, none_is_made_without_its_settings)
{
    EXPECT_FALSE(create_n2c_crypt(2, 1) || create_n2c_crypt(1, 4));
    write_file("/etc/syscfg", "");
    captured_log log;
    // Each call must give null for `||` to go on to the next, so all three are tried, and log, in
    // the order that the pattern below expects.
    EXPECT_FALSE(create_fast_crypt() || create_n2c_crypt(1, 1) || create_ecm_crypt());
    EXPECT_THAT(log.take(), testing::ContainsRegex("FAST_CRYPT_KEY.*N2C_CRYPT_MAP.*ECM_CRYPT_KEY"));

    set_vox_options({"--et263-crypt-type=5", "--et263-crypt-depth=8"});
    EXPECT_FALSE(create_et263_crypt());
    // These options replace the earlier ones, so the depth is now absent.
    set_vox_options({"--et263-crypt-type=1"});
    EXPECT_FALSE(create_et263_crypt());
}

} // namespace
} // namespace gw::test
