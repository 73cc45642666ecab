// Calls from SIPp with the offers of phones that are not plain. SIPp speaks SIP; the call's audio
// goes to a socket of the test, which judges what it hears by its content.
#include "common/text.h"
#include "tests/system/support/capture.h"
#include "tests/system/support/gateway.h"
#include "tests/system/support/sipp.h"
#include "tests/system/support/sound.h"
#include "tests/vox/support/vox_clients.h"

#include <algorithm>
#include <ranges>

namespace gw::test {
namespace {

constexpr int alaw_payload_type = 8;
constexpr double radio_pitch = 1100;
constexpr double far_pitch = 700;
constexpr uint32_t samples_a_second = 8000;

// How far apart two RTP timestamps are, across the wrap.
uint32_t apart(uint32_t a, uint32_t b)
{
    return std::min(a - b, b - a);
}

class offered_call : public testing::Test {
protected:
    // SIPp calls the gateway with this offer, and hangs up nowhere: the call lasts as long as
    // the test.
    sipp_scenario& call_with(const sipp_content& offered, const sipp_scenario::patterns& answered)
    {
        return far.invite("200", offered).expect_response(200, answered).ack();
    }

    void take_rtp()
    {
        for (rtp_fields& packet : rtp.take())
            heard.push_back(std::move(packet));
    }

    sound heard_audio() const
    {
        sound audio;
        for (const rtp_fields& packet : heard) {
            if (packet.payload_type == alaw_payload_type)
                std::ranges::copy(g711_decode(law::alaw, packet.payload), back_inserter(audio));
        }
        return audio;
    }

    // radio1 takes the floor and speaks until the far end hears it. From then on the test knows
    // where the gateway's RTP comes from.
    testing::AssertionResult radio_is_heard(gateway& site)
    {
        site.board.command("radio1 press");
        site.board.say("radio1", tone(radio_pitch, patience));
        if (!eventually([&] {
                take_rtp();
                return has_tone(heard_audio(), radio_pitch);
            }))
            return testing::AssertionFailure() << "the far end does not hear radio1";
        rtp.gateway = rtp.socket.last_sender();
        return testing::AssertionSuccess();
    }

    // The far end speaks, at the pace of a phone, until radio1 plays it.
    testing::AssertionResult far_end_is_heard(gateway& site)
    {
        const byte_vector payload = g711_encode(law::alaw, tone(far_pitch, 20ms));
        auto next = std::chrono::steady_clock::now();
        site.board.record("radio1");
        const bool heard_on_radio = eventually([&] {
            if (std::chrono::steady_clock::now() >= next) {
                rtp.send(alaw_payload_type, payload);
                next += 20ms;
            }
            return has_tone(site.board.recording("radio1"), far_pitch);
        });
        if (heard_on_radio)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "radio1 does not play the far end";
    }

    checked_capture capture;
    far_end rtp;
    std::vector<rtp_fields> heard;
    sipp_scenario far;
};

// A media line before the audio that the gateway takes: "m=", the kind, a port, and the rest.
struct offer_case {
    const char* name;
    const char* kind;
    const char* rest;
    std::string answered;
};

void PrintTo(const offer_case& c, std::ostream* out)
{
    *out << c.name;
}

class audio_behind : public offered_call, public testing::WithParamInterface<offer_case> {};

// The far end is heard on the radios once it takes the floor with an INFO, as a dispatcher's
// phone does.
TEST_P(audio_behind, another_line_goes_both_ways)
{
    udp_peer decoy;
    gateway site{{}};
    const offer_case& c = GetParam();
    const std::string first_line = format("m=%s %d %s", c.kind, decoy.port(), c.rest);
    call_with(sipp_sdp(first_line + sipp_audio(rtp.socket.port())), {c.answered});
    // A floor report's body is its text and CR LF.
    far.expect("INFO", {"Content-Length: *12[[:space:]]", "PTT=ACTIVE"})
        .respond(200)
        .expect("INFO", {"Content-Length: *14[[:space:]]", "PTT=INACTIVE"})
        .respond(200);
    far.request("INFO", {{"Content-Type: application/dtmf-relay"}, "PTT=ACTIVE\n"});
    far.expect_response(200);
    sipp caller{far, free_port(), endpoint_text(loopback(site.sip_port))};

    ASSERT_TRUE(site.sigagent->wait_for_output("ACK sip:"));
    ASSERT_TRUE(radio_is_heard(site));
    site.board.command("radio1 release");
    ASSERT_TRUE(site.board.wait_for_tx("radio1", true)) << "the far end has no floor";
    EXPECT_TRUE(far_end_is_heard(site));
    EXPECT_TRUE(caller.succeeds());
    EXPECT_FALSE(decoy.receive());
}

INSTANTIATE_TEST_SUITE_P(
    , audio_behind,
    testing::Values(offer_case{"video", "video", "RTP/AVP 31\na=rtpmap:31 H261/90000\n",
                               "m=video 0 RTP/AVP 31.*m=audio [1-9][0-9]* RTP/AVP 8"},
                    offer_case{"srtp", "audio",
                               "RTP/SAVP 8\na=rtpmap:8 PCMA/8000\n"
                               "a=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                               "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\n",
                               "m=audio 0 RTP/SAVP 8.*m=audio [1-9][0-9]* RTP/AVP 8"}),
    [](const auto& info) { return std::string{info.param.name}; });

// A source that only talks, such as an announcement, answers our call sendonly: the call is up and
// the radios hear it, but it takes none of our audio (RFC 3264 section 6.1).
TEST_F(offered_call, an_answer_that_only_sends_is_heard_and_sent_nothing)
{
    const uint16_t far_port = free_port();
    gateway site{{.store = {format("SIP_REGISTRAR=127.0.0.1:%d", far_port)}}};
    const sipp_content answer = sipp_sdp(sipp_audio(rtp.socket.port()) + "a=sendonly\n");
    far.expect("INVITE", {"^INVITE sip:100@"}).respond_to_invite(200, answer).expect("ACK");
    far.expect("INFO", {"PTT=ACTIVE"}).respond(200).expect("INFO", {"PTT=INACTIVE"}).respond(200);
    far.request("INFO", {{"Content-Type: application/dtmf-relay"}, "PTT=ACTIVE\n"});
    far.expect_response(200);
    sipp callee{far, far_port};
    site.dial("100");
    ASSERT_TRUE(site.sigagent->wait_for_output("ACK sip:100@"));

    // Our offer names the port at which the gateway takes the far end's audio.
    const std::string told = site.sigagent->output();
    const size_t offer = told.find("m=audio ", told.find("INVITE sip:100@"));
    ASSERT_NE(offer, std::string::npos);
    rtp.gateway = loopback(static_cast<uint16_t>(leading_uint(told.substr(offer + 8))));

    // radio1 talks, and radio2 sends it on, after every SIP line of the group has had its turn.
    site.board.record("radio2");
    site.board.command("radio1 press");
    site.board.say("radio1", tone(radio_pitch, patience));
    EXPECT_TRUE(site.board.wait_for_tone("radio2", radio_pitch));
    take_rtp();
    EXPECT_EQ(heard.size(), 0u) << "RTP went to a far end that takes none";
    site.board.command("radio1 release");

    ASSERT_TRUE(site.board.wait_for_tx("radio1", true)) << "the far end has no floor";
    EXPECT_TRUE(far_end_is_heard(site));
    take_rtp();
    EXPECT_EQ(heard.size(), 0u);
    EXPECT_TRUE(callee.succeeds());
}

// A wide-band phone lists its 48 kHz events first. The floor reports go as RFC 4733 events under
// the number that the answer gives the 8 kHz ones, on the clock of the speech around them.
TEST_F(offered_call, floor_reports_go_as_the_answers_telephone_events)
{
    gateway site{{.store = {"PTT_INFO_MODE=1", "SIP_OUTBAND_DTMF_TYPE=1"}}};
    call_with(
        sipp_sdp(format("m=audio %d RTP/AVP 8 99 101\na=rtpmap:8 PCMA/8000\n"
                        "a=rtpmap:99 telephone-event/48000\n"
                        "a=rtpmap:101 telephone-event/8000\n",
                        rtp.socket.port())),
        {"m=audio [1-9][0-9]* RTP/AVP 8 101[[:space:]]", "a=rtpmap:101 telephone-event/8000"});
    sipp caller{far, free_port(), endpoint_text(loopback(site.sip_port))};
    ASSERT_TRUE(caller.succeeds());

    ASSERT_TRUE(radio_is_heard(site));
    site.board.command("radio1 release");
    const auto is_event = [](const rtp_fields& p) { return p.payload_type != alaw_payload_type; };
    ASSERT_TRUE(eventually([&] {
        take_rtp();
        // Each event ends in packets with the end bit (RFC 4733 section 2.5.1.4).
        return std::ranges::any_of(heard, [&](const rtp_fields& p) {
            return is_event(p) && p.payload.size() == 4 && p.payload[0] == 0 &&
                   (p.payload[1] & 0x80) != 0;
        });
    })) << std::ranges::count_if(heard, is_event)
        << " event packets, none ending \"0\"";

    std::vector<uint32_t> speech_times;
    for (const rtp_fields& packet : heard) {
        if (!is_event(packet))
            speech_times.push_back(packet.timestamp);
    }
    std::string reports;
    for (const rtp_fields& packet : heard | std::views::filter(is_event)) {
        ASSERT_EQ(packet.payload_type, 101);
        ASSERT_EQ(packet.payload.size(), 4u);
        const char report = static_cast<char>('0' + packet.payload[0]);
        if (!reports.empty() && reports.back() == report)
            continue; // the same event again, at the same time
        reports += report;
        // On the speech's own clock, a report falls within a second of the packets around it.
        const auto near = [&](uint32_t speech) {
            return apart(packet.timestamp, speech) < samples_a_second;
        };
        EXPECT_TRUE(std::ranges::any_of(speech_times, near))
            << "report " << report << " at " << packet.timestamp;
    }
    EXPECT_EQ(reports, "10");
}

// A phone whose offer has no telephone events gets no floor reports as RTP events, though our
// answer names ours; speech goes on around the reports.
TEST_F(offered_call, a_phone_without_telephone_events_gets_none)
{
    gateway site{{.store = {"PTT_INFO_MODE=1", "SIP_OUTBAND_DTMF_TYPE=1"}}};
    call_with(
        sipp_sdp(format("m=audio %d RTP/AVP 8\na=rtpmap:8 PCMA/8000\n", rtp.socket.port())),
        {"m=audio [1-9][0-9]* RTP/AVP 8 101[[:space:]]", "a=rtpmap:101 telephone-event/8000"});
    sipp caller{far, free_port(), endpoint_text(loopback(site.sip_port))};
    ASSERT_TRUE(caller.succeeds());

    const auto events = [&] {
        return std::ranges::count_if(
            heard, [](const rtp_fields& p) { return p.payload_type != alaw_payload_type; });
    };
    ASSERT_TRUE(radio_is_heard(site));
    site.board.command("radio1 release");
    const auto before = events();
    heard.clear();
    ASSERT_TRUE(radio_is_heard(site)) << "after the reports";
    EXPECT_EQ(before + events(), 0) << "event packets";
    EXPECT_TRUE(site.sigagent->wait_for_output("the peer takes no telephone events"));
}

} // namespace
} // namespace gw::test
