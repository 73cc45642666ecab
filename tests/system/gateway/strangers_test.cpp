// Anyone can send to the port that a call's SDP gives. Once the phone's audio is known, a stranger
// there is neither heard on the radios nor sent the call's audio, whatever the transport.
#include "common/text.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/support/relay_server.h"
#include "tests/system/support/nat_network.h"
#include "tests/system/support/rtp_talker.h"
#include "tests/system/support/talk.h"

namespace gw::test {
namespace {

constexpr double phone_pitch = 600;
constexpr double next_phone_pitch = 800;
constexpr double radio_pitch = 1100;
constexpr double stranger_pitch = 1500;
constexpr double gone_pitch = 1300;               // a phone that goes on after its call
constexpr auto dialler_patience = 30s + patience; // it dials every 30 s while its line is idle

enum class media_server { none, stun, relay };

struct media_case {
    const char* name;
    std::vector<std::string> vox;
    media_server server = media_server::none;
    bool behind_nat = false; // the phone's audio comes from another port than its SDP gives
};

void PrintTo(const media_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<std::string> symmetric = {"--symmetric-rtp=1"};
const std::vector<std::string> relayed = {"--transport=relay", "--relay-udp-ext1", "--channels=2",
                                          "--symmetric-rtp=1"};
const std::vector<std::string> stun = {"--transport=stun", "--channels=2"};

const media_case cases[] = {
    {"udp_symmetric", symmetric},
    {"udp_signalled", {}},
    {"relay", relayed, media_server::relay},
    {"stun", stun, media_server::stun},
    {"udp_symmetric_behind_nat", symmetric, media_server::none, true},
    {"stun_behind_nat", stun, media_server::stun, true},
};

size_t times_in(std::string_view text, std::string_view what)
{
    size_t times = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++times;
    return times;
}

// The address and audio port of an SDP body.
sockaddr_in audio_of(const std::string& sdp)
{
    const auto value = [&](std::string_view key) {
        const size_t at = sdp.find(key);
        if (at == std::string::npos)
            return std::string_view{};
        const std::string_view rest = std::string_view{sdp}.substr(at + key.size());
        return rest.substr(0, rest.find_first_of("\r\n"));
    };
    return make_address(parse_ipv4(value("c=IN IP4 ")).value_or(in_addr{}),
                        static_cast<uint16_t>(leading_int(value("m=audio "))));
}

// The phone's audio, from a port of its own and to the port that its SDP gives.
struct phone_audio {
    phone_audio(rtp_talker::options talk, bool behind_nat)
        : talker{std::move(talk)}, announced{behind_nat ? free_port() : talker.port()}
    {}

    std::string sdp() const
    {
        return audio_sdp{
            .address = host_text(talker.address().sin_addr), .port = announced, .payloads = "8"}
            .text();
    }

    rtp_talker talker;
    const uint16_t announced; // where the gateway sends until it learns better
};

class media_port : public testing::TestWithParam<media_case> {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK(); // the servers' ports are fixed
        gateway::options chosen{.vox = GetParam().vox};
        if (GetParam().server == media_server::stun) {
            start_stun_server_at(stun_server, "127.0.0.1");
            chosen.store.emplace_back("VOX_STUN_SERVER=127.0.0.1");
        } else if (GetParam().server == media_server::relay) {
            // The relay takes the ports that vox asks for, which vox holds itself on this host.
            network.emplace().outside.within([&] {
                relay.emplace(make_address(nat_network::server_host, 1080));
                relay->serve_in_background();
            });
            // vox takes a remote address of 127.0.0.1, such as the SIP server's, for itself.
            chosen.store.insert(chosen.store.end(),
                                {format("SIP_REGISTRAR=127.0.0.4:%d", free_port()),
                                 "VOX_RELAY_SERVER=198.51.100.2", "VOX_RELAY_USER=user",
                                 "VOX_RELAY_PASSWD=secret"});
        }
        const uint16_t sip_port = free_port();
        if (phone_is_the_registrar)
            chosen.store.push_back(format("SIP_REGISTRAR=127.0.0.1:%d", sip_port));
        site.emplace(std::move(chosen));
        if (relay) {
            constexpr size_t tunnels = 2 * 2; // RTP and RTCP for each channel
            ASSERT_TRUE(eventually([&] { return relay->established() == tunnels; }));
        }
        sip.emplace(
            loopback(site->sip_port), [] {}, loopback(sip_port));
        new_phone();
        call = sip->invite({.body = phone->sdp()});
        ASSERT_NO_FATAL_FAILURE(answered());
    }

    // The phone and the stranger are on this host, or outside with the relay.
    template <typename Work>
    auto far_away(Work work) const
    {
        return network ? network->outside.within(work) : work();
    }

    void new_phone(double pitch = phone_pitch, uint32_t ssrc = 0x5eed)
    {
        new_phone({.voice = tone(pitch, 1s), .ssrc = ssrc});
    }

    // The phone sends from the port of `talk`, any when it is 0, on the phones' host.
    void new_phone(rtp_talker::options talk)
    {
        phone.reset();
        far_away([&] {
            // Not 127.0.0.1, which vox takes for itself: STUN would not punch toward it.
            talk.local =
                make_address(network ? nat_network::peer_host : 0x7f000003, port_of(talk.local));
            phone = std::make_unique<phone_audio>(std::move(talk), GetParam().behind_nat);
        });
    }

    // The phone hangs up, and the gateway lets the call's channel go.
    void hang_up()
    {
        const auto channels_stopped = [&] { return times_in(site->vox->output(), "stop channel"); };
        const size_t before = channels_stopped();
        sip->request(call, "BYE");
        ASSERT_TRUE(eventually([&] {
            serve();
            return channels_stopped() > before;
        }));
    }

    // Faster than the phone, so that each of the gateway's packets follows one of the stranger's.
    std::unique_ptr<rtp_talker> new_stranger() const
    {
        return far_away([&] {
            return std::make_unique<rtp_talker>(rtp_talker::options{
                .local = make_address(network ? nat_network::server_host : 0x7f000002, 0),
                .voice = tone(stranger_pitch, 1s),
                .pace = 10ms,
                .ssrc = 0xbad});
        });
    }

    // Answers the gateway's requests, which tell the phone who holds the floor. An INVITE waits
    // for its answer.
    void serve()
    {
        sip->receive();
        std::erase_if(sip->inbox, [&](const sip_text& message) {
            const bool request = !message.raw.starts_with("SIP/") && message.kind() != "INVITE";
            if (request && message.kind() != "ACK")
                sip->respond(message, 200);
            return request;
        });
    }

    // The gateway's dialler calls the phone, which answers.
    void dialled()
    {
        sip_text invite;
        ASSERT_TRUE(eventually(
            [&] {
                sip->receive();
                invite = sip->take("INVITE");
                return !invite.raw.empty();
            },
            dialler_patience));
        call = sip->answer(invite, {.body = phone->sdp()});
        gateway_audio = audio_of(invite.body());
        phone->talker.aim(gateway_audio);
    }

    // Acknowledges the answer to the phone's latest INVITE, and aims the phone at its audio.
    void answered()
    {
        sip_text answer;
        ASSERT_TRUE(eventually([&] {
            serve();
            return static_cast<bool>(answer = sip->ack(call));
        }));
        ASSERT_EQ(answer.kind(), "200");
        gateway_audio = audio_of(answer.body());
        phone->talker.aim(gateway_audio);
    }

    void phone_says_ptt(const char* word, bool radios_transmit)
    {
        sip->request(call, "INFO",
                     {.headers = {"Content-Type: application/dtmf-relay"},
                      .body = format("PTT=%s\r\n", word)});
        for (const char* radio : {"radio1", "radio2", "radio3"})
            EXPECT_TRUE(site->board.wait_for_tx(radio, radios_transmit));
        serve();
    }

    // The phone takes the floor, the radios carry its tone and none of the others, and it gives
    // the floor back.
    void phone_is_heard(double pitch = phone_pitch,
                        std::initializer_list<double> others = {stranger_pitch})
    {
        sim_board& board = site->board;
        board.record("radio2");
        phone_says_ptt("ACTIVE", true);
        EXPECT_TRUE(board.wait_for_tone("radio2", pitch, 2s));
        const sound recording = board.recording("radio2");
        EXPECT_TRUE(holds_a_packet_of(recording, pitch));
        for (const double other : others)
            EXPECT_FALSE(holds_a_packet_of(recording, other)) << other << " Hz";
        phone_says_ptt("INACTIVE", false);
    }

    // The DSP plays what it was given a fixed delay after it came, so the end of a floor is still
    // on radio2 for a moment after the floor is given back. A person cannot call again that soon;
    // this test can.
    void radio2_has_played_out()
    {
        constexpr size_t quiet_samples = 800; // 100 ms
        sim_board& board = site->board;
        board.record("radio2");
        ASSERT_TRUE(eventually([&] {
            const sound heard = board.recording("radio2");
            return heard.size() >= quiet_samples &&
                   is_silent(sound_view{heard}.last(quiet_samples));
        }));
    }

    // radio1 takes the floor, and the phone hears it.
    void radio_is_heard()
    {
        sim_board& board = site->board;
        const size_t before = phone->talker.heard().size();
        board.command("radio1 press");
        EXPECT_TRUE(board.wait_for_tx("radio2", true));
        board.say("radio1", tone(radio_pitch, patience));
        EXPECT_TRUE(eventually([&] {
            const sound heard = phone->talker.heard();
            return tone_time(sound_view{heard}.subspan(before), radio_pitch) >= 1s;
        }));
        board.command("radio1 release");
        EXPECT_TRUE(board.wait_for_tx("radio2", false));
        serve();
    }

    bool phone_is_the_registrar = false; // so that the gateway's calls out reach it
    std::optional<nat_network> network;
    std::optional<process> stun_server;
    std::optional<relay_server> relay;
    std::optional<gateway> site;
    std::optional<sip_peer> sip;
    std::unique_ptr<phone_audio> phone;
    far_call call;
    sockaddr_in gateway_audio{};
};

TEST_P(media_port, keeps_the_call_from_a_stranger_that_sends_there)
{
    phone_is_heard();
    radio_is_heard();
    const auto stranger = new_stranger();
    stranger->aim(gateway_audio);
    phone_is_heard();
    radio_is_heard();
    EXPECT_EQ(stranger->datagrams_heard(), 0U);
    // Named once in the log, not once a packet.
    EXPECT_EQ(times_in(site->vox->output(), endpoint_text(stranger->address())), 1U);
}

TEST_P(media_port, follows_the_phone_to_the_port_of_a_reinvite)
{
    phone_is_heard();
    new_phone();
    sip->request(call, "INVITE", {.body = phone->sdp()});
    ASSERT_NO_FATAL_FAILURE(answered());
    phone_is_heard();
    radio_is_heard();
}

// Nothing reads the call's socket before its first floor, and the phone moves before then. What
// it sent from the port it left waits there.
TEST_P(media_port, follows_the_phone_to_the_port_of_a_reinvite_before_it_first_talks)
{
    ASSERT_TRUE(eventually([&] { return phone->talker.datagrams_sent() >= 5; }));
    new_phone();
    sip->request(call, "INVITE", {.body = phone->sdp()});
    ASSERT_NO_FATAL_FAILURE(answered());
    phone_is_heard();
    radio_is_heard();
}

INSTANTIATE_TEST_SUITE_P(each, media_port, testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

// The port list and the STUN pool give the port that a call has freed to the next call at once,
// while the last call's phone may still be sending there: it missed the BYE, say.
class reused_port : public media_port {};

TEST_P(reused_port, the_next_call_hears_its_own_phone_while_the_last_one_goes_on_sending)
{
    phone_is_heard();
    const std::unique_ptr<phone_audio> last = std::move(phone);
    const uint16_t port = port_of(gateway_audio);
    ASSERT_NO_FATAL_FAILURE(hang_up());
    // Its stream goes on with another sound, which no radio may play.
    last->talker.say(tone(gone_pitch, 1s));
    const size_t last_heard = last->talker.datagrams_heard();
    ASSERT_NO_FATAL_FAILURE(radio2_has_played_out());

    new_phone(next_phone_pitch, 0x2ea1);
    call = sip->invite({.body = phone->sdp()});
    ASSERT_NO_FATAL_FAILURE(answered());
    ASSERT_EQ(port_of(gateway_audio), port);
    // Nothing of the last call, neither what it said during the call nor after.
    phone_is_heard(next_phone_pitch, {gone_pitch, phone_pitch});
    radio_is_heard();
    EXPECT_EQ(last->talker.datagrams_heard(), last_heard);
}

// Some phones keep one SSRC from call to call, and a NAT gives them one address and port. Each of
// their calls is a new stream all the same, which starts where it will. `next_call` has the next
// call made, in or out.
class same_phone_again : public media_port {
protected:
    same_phone_again() { phone_is_the_registrar = true; }

    void expect_heard_on_every_call(const std::function<void()>& next_call)
    {
        const uint16_t port = port_of(gateway_audio);
        const uint16_t nat_port = phone->talker.port();
        const struct {
            uint16_t sequence;
            uint32_t timestamp;
        } next_streams[] = {{0x9a31, 0x7f001234}, {0x4c02, 0xc0ffee00}};
        phone_is_heard();
        radio_is_heard();
        for (const auto& stream : next_streams) {
            ASSERT_NO_FATAL_FAILURE(hang_up());
            new_phone({.local = make_address(0, nat_port),
                       .voice = tone(phone_pitch, 1s),
                       .ssrc = 0x5eed,
                       .first_sequence = stream.sequence,
                       .first_timestamp = stream.timestamp});
            ASSERT_NO_FATAL_FAILURE(next_call());
            ASSERT_EQ(port_of(gateway_audio), port);
            phone_is_heard();
            radio_is_heard();
        }
    }
};

TEST_P(same_phone_again, calls_in_and_is_heard_on_every_call)
{
    expect_heard_on_every_call([&] {
        call = sip->invite({.body = phone->sdp()});
        answered();
    });
}

// A call out opens its channel before the phone's address is known.
TEST_P(same_phone_again, is_called_by_the_auto_dialler_and_heard_on_every_call)
{
    expect_heard_on_every_call([&] {
        site->dial("100");
        dialled();
    });
}

const media_case reused_cases[] = {
    {"udp", {"--symmetric-rtp=1", "--rtp-port=20000-20010"}, media_server::none, true},
    {"stun", stun, media_server::stun, true},
};

INSTANTIATE_TEST_SUITE_P(behind_nat, reused_port, testing::ValuesIn(reused_cases),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(behind_nat, same_phone_again, testing::ValuesIn(reused_cases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace gw::test
