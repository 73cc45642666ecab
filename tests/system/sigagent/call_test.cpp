// Calls between the real sigagent and SIPp, in both directions.
#include "common/text.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/system/sigagent/gateway.h"
#include "tests/system/support/capture.h"
#include "tests/system/support/kamailio.h"

namespace gw::test {
namespace {

const sipp_content challenge{{R"(WWW-Authenticate: Digest realm="home", nonce="4711")"}};
constexpr char our_audio[] = "c=IN IP4 127.0.0.1.*m=audio [1-9][0-9]* RTP/AVP 8";

// The gateway calls.
class calling : public gateway_test {
protected:
    void SetUp() override { start(); }

    sipp_scenario far;
};

// The gateway is called.
class called : public calling {};

// A call that carries audio, every message of which tshark finds sound.
class checked : public calling {
    checked_capture capture;
};

TEST_F(checked, calling_and_answered)
{
    far.expect("INVITE", {"^INVITE sip:100@", our_audio}).respond_to_invite(180);
    far.respond_to_invite(200, sdp).expect("ACK").expect("BYE").respond(200);
    sipp callee{far, server_port};
    dial("100");
    ASSERT_TRUE(told("wt"));
    ASSERT_TRUE(told("CONNECTED"));
    EXPECT_TRUE(hears_radio(ear));
    ui("hu");
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(called, and_answers)
{
    far.invite("200", sdp).expect_response(180).expect_response(200, {our_audio}).ack();
    awaiting_cue(far).request("BYE").expect_response(200);
    sipp caller{far, server_port, address()};
    ASSERT_TRUE(told("ci(100,"));
    ASSERT_TRUE(answers());
    EXPECT_TRUE(hears_radio(ear));
    cue();
    EXPECT_TRUE(told("display CALL END"));
    EXPECT_TRUE(caller.succeeds());
}

// An offer of several media lines, the audio that we can take behind a video or SRTP one.
sipp_content offer_behind(const std::string& first_line, uint16_t audio_port)
{
    sipp_content offer = sipp_sdp(audio_port);
    const size_t audio = offer.body.find("m=audio");
    offer.body.insert(audio, first_line);
    return offer;
}

// The answer names every offered line in its place (RFC 3264 section 6), and the audio goes to the
// line that it took.
TEST_F(checked, called_with_an_offer_whose_audio_follows_video_or_srtp)
{
    udp_peer decoy;
    const struct {
        std::string first_line;
        std::string answered;
    } offers[] = {
        {format("m=video %d RTP/AVP 31\na=rtpmap:31 H261/90000\n", decoy.port()),
         "m=video 0 RTP/AVP 31.*m=audio [1-9][0-9]* RTP/AVP 8"},
        {format(
             "m=audio %d RTP/SAVP 8\na=rtpmap:8 PCMA/8000\n"
             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\n",
             decoy.port()),
         "m=audio 0 RTP/SAVP 8.*m=audio [1-9][0-9]* RTP/AVP 8"},
    };
    for (const auto& [first_line, answered] : offers) {
        sipp_scenario offering;
        offering.invite("200", offer_behind(first_line, ear.port()));
        offering.expect_response(200, {answered}).ack();
        awaiting_cue(offering).request("BYE").expect_response(200);
        sipp caller{offering, server_port, address()};
        ASSERT_TRUE(answers());
        EXPECT_TRUE(hears_radio(ear)) << first_line;
        EXPECT_TRUE(hears_nothing(decoy)) << first_line;
        cue();
        EXPECT_TRUE(told("display CALL END"));
        EXPECT_TRUE(caller.succeeds());
        ui("hu");
    }
}

TEST_F(calling, and_cancels)
{
    far.expect("INVITE").respond_to_invite(180).expect("CANCEL").respond(200);
    far.respond_to_invite(487).expect("ACK");
    sipp callee{far, server_port};
    dial("100");
    ASSERT_TRUE(told("wt"));
    ui("hu");
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(called, and_the_caller_cancels)
{
    far.invite("200", sdp).expect_response(180).cancel();
    far.expect_response(200, {"CSeq: 1 CANCEL"}).expect_response(487).ack();
    EXPECT_TRUE(sipp(far, server_port, address()).succeeds());
    EXPECT_TRUE(told("rg1"));
    EXPECT_TRUE(told("CDR I 100"));
}

// The first message of that kind that the party receives.
sip_text arrival(sip_peer& party, std::string_view kind)
{
    sip_text message;
    eventually([&] {
        party.receive();
        return static_cast<bool>(message = party.take(kind));
    });
    return message;
}

// A far end that takes a second to ring or to answer, while the user has already hung up. Before it
// has rung it might not know the INVITE, and a CANCEL could match nothing (RFC 3261 section 9.1).
TEST_F(calling, and_hangs_up_before_a_slow_far_end_rings_or_answers)
{
    for (const int status : {180, 200}) {
        sip_peer callee{loopback(sip_port()), [] {}, loopback(server_port)};
        dial("100");
        const sip_text invite = arrival(callee, "INVITE");
        ASSERT_TRUE(invite) << status;
        ui("hu");
        ASSERT_TRUE(told("idle")) << status;
        eventually( // the far end's second
            [&] {
                callee.receive();
                return false;
            },
            1s);
        EXPECT_FALSE(callee.take("CANCEL")) << status;

        if (status == 180) {
            callee.respond(invite, 180);
            const sip_text cancel = arrival(callee, "CANCEL");
            ASSERT_TRUE(cancel);
            EXPECT_EQ(cancel.header("Via"), invite.header("Via"));
            callee.respond(cancel, 200);
            callee.respond(invite, 487);
            EXPECT_TRUE(arrival(callee, "ACK"));
        } else {
            callee.answer(invite);
            EXPECT_TRUE(arrival(callee, "ACK"));
            const sip_text bye = arrival(callee, "BYE");
            ASSERT_TRUE(bye);
            EXPECT_EQ(bye.header("Call-ID"), invite.header("Call-ID"));
            callee.respond(bye, 200);
        }
        EXPECT_FALSE(callee.take("CANCEL")) << status;
        EXPECT_FALSE(callee.take("BYE")) << status;
    }
}

// Where the far end of a call asks for the audio: A-law at that port.
std::string alaw_at(uint16_t port, const std::string& direction = "a=sendrecv")
{
    return audio_sdp{.port = port, .payloads = "8", .more = {"a=rtpmap:8 PCMA/8000", direction}}
        .text();
}

// Sends the re-INVITE and acknowledges its 200.
testing::AssertionResult reinvited(sip_peer& party, far_call& call, const std::string& sdp)
{
    party.request(call, "INVITE", {.body = sdp});
    if (eventually([&] {
            party.receive();
            return static_cast<bool>(party.ack(call));
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no answer to the re-INVITE";
}

// A B2BUA that plays its music on hold, or a phone that opens a new socket for it, answers our hold
// and our retrieve from another port than before (RFC 3264 section 8.3.1). The radio is heard at
// the port of the far end's latest answer or offer, in the default mode and in mode 5, whose hold
// and retrieve are handlers of their own.
class moving_far_end : public gateway_test,
                       public testing::WithParamInterface<std::vector<std::string>> {
protected:
    void SetUp() override
    {
        start("", GetParam());
        far.emplace(
            loopback(sip_port()), [] {}, loopback(server_port)); // after the registrar
    }

    // Holds the call; the far end answers from `port`.
    testing::AssertionResult holds_answered_at(uint16_t port)
    {
        ui(":hold");
        const sip_text hold = arrival(*far, "INVITE");
        if (!hold)
            return testing::AssertionFailure() << "no hold";
        far->answer(hold, {.body = alaw_at(port, "a=recvonly")});
        return arrival(*far, "ACK") ? testing::AssertionSuccess()
                                    : testing::AssertionFailure() << "no ACK of the hold";
    }

    std::optional<sip_peer> far;
};

TEST_P(moving_far_end, is_heard_where_it_answers_our_hold_and_retrieve)
{
    dial("100");
    far_call call = far->answer(arrival(*far, "INVITE"), {.body = alaw_at(ear.port())});
    ASSERT_TRUE(arrival(*far, "ACK"));
    ASSERT_TRUE(hears_radio(ear));

    udp_peer music;
    ASSERT_TRUE(holds_answered_at(music.port()));
    ASSERT_TRUE(reinvited(*far, call, alaw_at(music.port()))); // it takes the call back there
    EXPECT_TRUE(hears_radio(music));
    EXPECT_TRUE(hears_nothing(ear));

    udp_peer after;
    ASSERT_TRUE(holds_answered_at(music.port()));
    ui(":hold");
    far->answer(arrival(*far, "INVITE"), {.body = alaw_at(after.port())});
    ASSERT_TRUE(arrival(*far, "ACK"));
    EXPECT_TRUE(hears_radio(after));
    EXPECT_TRUE(hears_nothing(music));

    ui("hu");
    const sip_text bye = arrival(*far, "BYE");
    ASSERT_TRUE(bye);
    far->respond(bye, 200);
}

INSTANTIATE_TEST_SUITE_P(, moving_far_end,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--mode", "5"}),
                         [](const auto& info) {
                             return info.param.empty() ? "default_mode" : "mode_5";
                         });

TEST_F(calling, a_busy_party)
{
    sipp callee{far.expect("INVITE").respond_to_invite(486).expect("ACK"), server_port};
    dial("100");
    EXPECT_TRUE(told("display LINE BUSY"));
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(called, and_is_busy)
{
    sipp caller{far.invite("200", sdp).expect_response(486).ack(), server_port, address()};
    ASSERT_TRUE(told("rg1"));
    ui("hu");
    EXPECT_TRUE(caller.succeeds());
}

TEST_F(calling, through_a_digest_challenge)
{
    far.expect("INVITE").respond_to_invite(401, challenge).expect("ACK");
    far.expect_authorised("INVITE", "200", "secret").respond_to_invite(200, sdp).expect("ACK");
    sipp callee{far, server_port};
    dial("100");
    EXPECT_TRUE(told("CONNECTED"));
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(called, and_hangs_up_through_a_digest_challenge)
{
    far.invite("200", sdp).expect_response(200).ack().expect("BYE").respond(401, challenge);
    far.expect_authorised("BYE", "200", "secret").respond(200);
    sipp caller{far, server_port, address()};
    ASSERT_TRUE(answers());
    ASSERT_TRUE(hears_radio(ear));
    ui("hu");
    EXPECT_TRUE(caller.succeeds());
}

TEST_F(calling, with_early_media_that_the_answer_moves)
{
    udp_peer announcement;
    far.expect("INVITE").respond_to_invite(183, sipp_sdp(announcement.port()));
    awaiting_cue(far).respond_to_invite(200, sdp).expect("ACK");
    sipp callee{far, server_port};
    dial("100");
    EXPECT_TRUE(hears_radio(announcement));
    cue();
    ASSERT_TRUE(told("CONNECTED"));
    EXPECT_TRUE(hears_radio(ear));
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(gateway_test, called_with_early_media)
{
    start("", {"--early-media"});
    sipp_scenario far;
    far.invite("200", sdp).expect_response(183, {our_audio}).expect_response(200).ack();
    sipp caller{far, server_port, address()};
    EXPECT_TRUE(hears_radio(ear));
    ASSERT_TRUE(answers());
    EXPECT_TRUE(caller.succeeds());
}

TEST_F(called, without_sdp)
{
    far.invite("200", {}).expect_response(200, {our_audio}).ack(sdp);
    sipp caller{far, server_port, address()};
    ASSERT_TRUE(answers());
    EXPECT_TRUE(hears_radio(ear));
    EXPECT_TRUE(caller.succeeds());
}

// A caller that starts on hold names the address 0.0.0.0, which the media server would take for its
// own host: the radio would reach whatever listens at that port here. It hears nothing until it
// names its place.
TEST_F(called, on_hold_hears_nothing_until_it_takes_the_call_back)
{
    far.invite("200", hold).expect_response(200, {our_audio}).ack();
    awaiting_cue(far).request("INVITE", sdp).expect_response(200, {our_audio}).ack();
    awaiting_cue(far).request("BYE").expect_response(200);
    sipp caller{far, server_port, address()};
    ASSERT_TRUE(answers());
    EXPECT_TRUE(hears_nothing(ear));
    cue();
    EXPECT_TRUE(hears_radio(ear));
    cue();
    EXPECT_TRUE(caller.succeeds());
}

// The parameter says whether the gateway calls.
class either_way : public checked, public testing::WithParamInterface<bool> {
protected:
    either_way()
    {
        if (GetParam())
            far.expect("INVITE").respond_to_invite(200, sdp).expect("ACK");
        else
            far.invite("200", sdp).expect_response(200).ack();
    }

    void connect()
    {
        party.emplace(far, server_port, GetParam() ? "" : address());
        if (GetParam())
            dial("100");
        else
            ASSERT_TRUE(answers());
        ASSERT_TRUE(told("CONNECTED"));
        ASSERT_TRUE(hears_radio(ear));
    }

    std::optional<sipp> party;
};

TEST_P(either_way, the_gateway_holds_and_retrieves)
{
    far.expect("INVITE", {"c=IN IP4 0.0.0.0", "a=sendonly"}).respond(200, sdp).expect("ACK");
    far.request("INFO", {{"Content-Type: application/dtmf-relay"}, "Signal=1\n"});
    far.expect_response(200).expect("INVITE", {our_audio, "a=sendrecv"}).respond(200, sdp);
    far.expect("ACK");
    ASSERT_NO_FATAL_FAILURE(connect());
    ui(":hold");
    ASSERT_TRUE(told("DTMF 1")); // SIPp has the ACK
    ui(":hold");
    EXPECT_TRUE(party->succeeds());
    EXPECT_TRUE(hears_radio(ear));
}

TEST_P(either_way, the_far_end_holds_and_retrieves_at_another_port)
{
    udp_peer other_ear;
    awaiting_cue(far).request("INVITE", hold).expect_response(200).ack();
    awaiting_cue(far).request("INVITE", sipp_sdp(other_ear.port()));
    far.expect_response(200, {our_audio}).ack();
    ASSERT_NO_FATAL_FAILURE(connect());
    cue();
    ASSERT_TRUE(told("held"));
    cue();
    EXPECT_TRUE(told("retrieved"));
    EXPECT_TRUE(hears_radio(other_ear));
    EXPECT_TRUE(party->succeeds());
}

// Phones hold by direction (RFC 3264 section 8.4). The holder hears nothing until it retrieves.
TEST_P(either_way, the_far_end_holds_by_direction_and_hears_nothing_until_it_retrieves)
{
    sipp_content sends_only = sdp;
    sends_only.body += "a=sendonly\n";
    awaiting_cue(far).request("INVITE", sends_only).expect_response(200, {"a=recvonly"}).ack();
    awaiting_cue(far).request("INVITE", sdp);
    far.expect_response(200, {our_audio}).ack();
    ASSERT_NO_FATAL_FAILURE(connect());
    cue();
    ASSERT_TRUE(told("held"));
    EXPECT_TRUE(hears_nothing(ear));
    cue();
    EXPECT_TRUE(told("retrieved"));
    EXPECT_TRUE(hears_radio(ear));
    EXPECT_TRUE(party->succeeds());
}

INSTANTIATE_TEST_SUITE_P(, either_way, testing::Bool(),
                         [](const auto& info) { return info.param ? "calling" : "called"; });

TEST_F(calling, repeats_its_invite_when_the_200_is_lost)
{
    far.with_losses().expect("INVITE").expect("INVITE").respond_to_invite(200, sdp).expect("ACK");
    sipp callee{far, server_port};
    dial("100");
    EXPECT_TRUE(told("CONNECTED"));
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(calling, repeats_its_lost_ack)
{
    far.with_losses().expect("INVITE").respond_to_invite(200, sdp).expect("ACK");
    far.repeat().expect("ACK", {"CSeq: [0-9]+ ACK"});
    sipp callee{far, server_port};
    dial("100");
    EXPECT_TRUE(callee.succeeds());
}

// To the gateway a lost 200 and a lost ACK differ only in that the INVITE may come again.
TEST_F(called, repeats_its_lost_200_and_takes_the_repeated_invite_for_no_new_call)
{
    far.with_losses().invite("200", sdp).expect_response(200).repeat().expect_response(200).ack();
    far.request("BYE").expect_response(200, {"CSeq: 2 BYE"});
    sipp caller{far, server_port, address()};
    ASSERT_TRUE(answers());
    EXPECT_TRUE(caller.succeeds());
    EXPECT_TRUE(told("display CALL END"));
}

TEST_F(called, repeats_its_200_until_an_ack_gets_through)
{
    far.with_losses().invite("200", sdp).expect_response(200).expect_response(200);
    far.expect_response(200).ack();
    sipp caller{far, server_port, address()};
    ASSERT_TRUE(answers());
    EXPECT_TRUE(caller.succeeds());
    EXPECT_TRUE(hears_radio(ear));
}

// gateway - near - distant - SIPp. A BYE that took the routes in the wrong order would reach SIPp
// from the near proxy.
class two_proxies : public gateway_test {
protected:
    void SetUp() override { start(near.address()); }

    static void bind(const kamailio& proxy, const std::string& user, const std::string& next_hop)
    {
        ASSERT_TRUE(sipp(sipp_scenario{user}.bind("sip:" + user + '@' + next_hop, "secret"),
                         free_port(), proxy.address())
                        .succeeds());
    }

    sipp_scenario::patterns came_the_right_way() const
    {
        return {format("^BYE .*Via: [^ ]* %s;.*Via: [^ ]* %s;.*Via: [^ ]* %s;",
                       distant.address().c_str(), near.address().c_str(), address().c_str())};
    }

    const std::map<std::string, std::string> passwords{{"100", "secret"}, {"200", "secret"}};
    kamailio near{{.passwords = passwords}};
    kamailio distant{{.passwords = passwords}};
    sipp_scenario far;
};

TEST_F(two_proxies, the_bye_of_the_caller_follows_the_recorded_route)
{
    bind(near, "100", distant.address());
    bind(distant, "100", endpoint_text(loopback(server_port)));
    far.expect("INVITE").respond_to_invite(200, sdp).expect("ACK");
    far.expect("BYE", came_the_right_way()).respond(200);
    sipp callee{far, server_port};
    dial("100");
    ASSERT_TRUE(told("CONNECTED"));
    ui("hu");
    EXPECT_TRUE(callee.succeeds());
}

TEST_F(two_proxies, the_bye_of_the_callee_follows_the_recorded_route)
{
    bind(distant, "200", near.address());
    far.invite("200", sdp).expect_response(200).ack();
    far.expect("BYE", came_the_right_way()).respond(200);
    sipp caller{far, server_port, distant.address()};
    ASSERT_TRUE(answers());
    ASSERT_TRUE(hears_radio(ear));
    ui("hu");
    EXPECT_TRUE(caller.succeeds());
}

} // namespace
} // namespace gw::test
