// Calls that the agent places, and what it does with each kind of response.
#include "tests/sigagent/calls/fixture.h"

namespace gw::test {
namespace {

using outgoing = call_test;

TEST_F(outgoing, what_is_dialled_becomes_a_clean_uri)
{
    start({"--pkey"});
    // Line breaks vanish wherever they stand, so "10\n0" gives 100. A leading underscore is
    // dropped from the number and withholds the caller's identity. A bare # may not stand in the
    // user part of a SIP URI, hence %23.
    const std::pair<std::string, std::string> cases[] = {
        {"7", "sip:7@" + peer.address()},
        {"100\r\n", "sip:100@" + peer.address()},
        {"10\n0", "sip:100@" + peer.address()},
        {"_1001", "sip:1001@" + peer.address()},
        {"*21#", "sip:*21%23@" + peer.address()},
        {"bob@" + peer.address(), "sip:bob@" + peer.address()},
        {"<sip:bob@" + peer.address() + '>', "sip:bob@" + peer.address()},
    };
    for (const auto& [dialled, uri] : cases) {
        const sip_text invite = dial(dialled);
        EXPECT_EQ(invite.request_uri(), uri + ";transport=udp") << dialled;
        EXPECT_EQ(contains(invite.header("From"), "anonymous"), dialled[0] == '_') << dialled;
        peer.respond(invite, 486);
        ui("hu");
    }
}

TEST_F(outgoing, a_selector_names_an_account_by_id_or_else_by_position)
{
    start_with_accounts({1, 5, 6}, {"--mul-svr"});
    // The digit after # is one more than an account's id: #2 is id 1 (201) and #6 is id 5 (205).
    // For #3 there is no id 2, so it falls back to the third account, id 6 (206). Without a
    // selector the first account serves.
    const std::pair<const char*, const char*> cases[] = {
        {"#2100", "sip:201@"}, {"#6100", "sip:205@"}, {"#3100", "sip:206@"}, {"100", "sip:201@"}};
    for (const auto& [dialled, from] : cases) {
        const sip_text invite = dial(dialled);
        EXPECT_THAT(invite.request_uri(), StartsWith("sip:100@")) << dialled;
        EXPECT_THAT(invite.header("From"), HasSubstr(from)) << dialled;
        peer.respond(invite, 486);
        ui("hu");
    }
    // Neither reading of #4 fits: there is no id 3, and only three accounts exist. The call fails
    // without an INVITE.
    EXPECT_FALSE(dial("#4100"));
    EXPECT_THAT(take_ui(), Contains("display NOT REGISTERED"));
}

TEST_F(outgoing, a_selector_names_one_of_several_numbers)
{
    start({"--mul-num", "--u2", "222"});
    EXPECT_THAT(dial("#2100").header("From"), HasSubstr("sip:222@"));
}

TEST_F(outgoing, a_challenge_is_answered_in_the_same_call_and_the_credentials_are_kept)
{
    start({"-l", "login", "-p", "secret"});
    const sip_text first = dial("_100"); // its From names none of our numbers
    peer.respond(first, 407, proxy_challenge);
    EXPECT_EQ(peer.take("ACK").cseq(), first.cseq());
    const sip_text second = peer.take("INVITE");
    // To is compared whole, so a tag taken over from the 407 would show here: the repeat must
    // still look like a request that opens a dialog.
    for (const char* same : {"Call-ID", "From", "To"})
        EXPECT_EQ(second.header(same), first.header(same));
    EXPECT_EQ(second.cseq(), first.cseq() + 1);
    EXPECT_EQ(second.body(), first.body());
    const std::string credentials = second.header("Proxy-Authorization");
    EXPECT_THAT(credentials, HasSubstr("username=\"login\""));

    peer.answer(second);
    const sip_text ack = peer.take("ACK");
    EXPECT_EQ(ack.cseq(), second.cseq());
    // An ACK gets no response and so cannot be challenged; it has to carry the credentials that
    // the INVITE was accepted with.
    EXPECT_EQ(ack.header("Proxy-Authorization"), credentials);
    ui("hu");
    EXPECT_EQ(peer.take("BYE").header("Proxy-Authorization"), credentials);
}

TEST_F(outgoing, a_challenge_does_not_change_who_is_called)
{
    start();
    // %40 is an escaped @ and %3E an escaped >. If the repeat were built from the unescaped text,
    // the user part would end at the first @ and another party would be called.
    const sip_text first = dial("sip:a%40b%3Ec@" + peer.address());
    peer.respond(first, 407, proxy_challenge);
    EXPECT_THAT(first.request_uri(), StartsWith("sip:a%40b%3Ec@"));
    EXPECT_EQ(peer.take("INVITE").request_uri(), first.request_uri());
}

TEST_F(outgoing, every_request_is_repeated_for_five_challenges_and_no_more)
{
    start();
    // The first INVITE and five repeats make six challenges, and the sixth counts as a refusal.
    // The helper gives up only at 20 repeats, so an agent that never stopped would fail the count
    // instead of hanging the test.
    EXPECT_EQ(challenge_until_it_stops(dial()).size(), 5U);
    EXPECT_EQ(line().state, line_state::remote_busy);
    ui("hu");

    connect_outgoing();
    ui("hu");
    EXPECT_EQ(challenge_until_it_stops(peer.take("BYE")).size(), 5U);

    connect_incoming();
    ui(":transfer");
    const auto holds = challenge_until_it_stops(peer.take("INVITE"));
    ASSERT_EQ(holds.size(), 5U);
    EXPECT_NE(holds.back().tag("To"), "");
    EXPECT_THAT(holds.back().body(), HasSubstr("c=IN IP4 0.0.0.0"));

    ui("300");
    ui("hu");
    EXPECT_EQ(challenge_until_it_stops(peer.take("REFER")).size(), 5U);
    EXPECT_EQ(line().state, line_state::local_ringing);
    ui("hd");
}

TEST_F(outgoing, both_byes_of_a_conference_answer_their_challenge)
{
    start();
    connect_incoming();
    ui("hf");
    peer.answer(peer.take("INVITE"));
    ui("300");
    peer.answer(peer.take("INVITE"));
    ui(":conf");
    peer.answer(peer.take("INVITE"));
    ui("hu");
    // Both BYEs are taken from the inbox before the first is challenged, so a BYE found in the
    // loop can only be a repeat. Its Call-ID shows that it belongs to the leg just challenged.
    for (const sip_text& bye : {peer.take("BYE"), peer.take("BYE")}) {
        peer.respond(bye, 407, proxy_challenge);
        EXPECT_EQ(peer.take("BYE").header("Call-ID"), bye.header("Call-ID"));
    }
}

TEST_F(outgoing, a_302_is_followed_five_times)
{
    start();
    sip_peer& other = add_peer();
    // The display name and the q value surround the URI but are no part of it. The name starts
    // with an underscore, which in a dialled number would have a meaning of its own.
    peer.respond(dial(), 302, {{"Contact: \"_x\" <sip:300@" + other.address() + ">;q=0.5"}});
    int followed = 0;
    while (const sip_text invite = other.take("INVITE")) {
        EXPECT_THAT(invite.request_uri(), StartsWith("sip:300@" + other.address()));
        EXPECT_EQ(vox().media_sessions(), 1U);
        // Stops the test if redirects are followed without end, since this peer answers each
        // INVITE with another 302 to itself.
        ASSERT_LT(++followed, 20);
        other.respond(invite, 302, {{"Contact: <sip:300@" + other.address() + '>'}});
    }
    EXPECT_EQ(followed, 5);
    EXPECT_EQ(line().state, line_state::remote_busy);
}

TEST_F(outgoing, every_final_refusal_ends_the_call_with_its_own_reason)
{
    start();
    // A redirect without a URI to follow, be it a 301 with no Contact or a 302 with "*", ends the
    // call like any other refusal.
    const std::tuple<int, const char*, const char*> cases[] = {
        {404, "", "VACANT NUMBER"}, {503, "", "LINE BUSY"}, {484, "", "PARTIAL DIAL"},
        {603, "", "LINE BUSY"},     {301, "", "LINE BUSY"}, {302, "*", "LINE BUSY"}};
    for (const auto& [status, contact, reason] : cases) {
        const sip_text invite = dial();
        peer.respond(invite, 180);
        peer.respond(invite, status, *contact ? sip_extras{{"Contact: *"}} : sip_extras{});
        EXPECT_THAT(take_ui(), Contains(std::string{"display "} + reason)) << status;
        EXPECT_THAT(peer.take_kinds(), ElementsAre("ACK")) << status;
        EXPECT_EQ(vox().media_sessions(), 0U) << status;
        ui("hu");
    }
}

TEST_F(outgoing, a_silent_server_ends_the_call_and_is_registered_with_again)
{
    start();
    peer.grants_registrations = false;
    dial();
    // An unanswered INVITE times out after 64 times T1, which is 32 s at the usual 500 ms. The
    // checks stand on both sides of that moment, at 31 s and 32.1 s.
    run_for(31s);
    EXPECT_FALSE(peer.take("REGISTER"));
    run_for(1100ms);
    EXPECT_EQ(line().state, line_state::call_end);
    EXPECT_FALSE(peer.take("CANCEL")); // there is no INVITE left to cancel
    peer.grants_registrations = true;
    peer.respond(peer.take("REGISTER"), 200);
}

TEST_F(outgoing, a_180_with_sdp_is_early_media_whose_sdp_serves_a_200_without_one)
{
    start();
    const sip_text invite = dial();
    vox().take_requests();
    // A 183 without SDP changes neither the state nor the media: the requests checked below all
    // come from the 180.
    peer.respond(invite, 183);
    EXPECT_EQ(line().state, line_state::dialing);
    peer.respond(invite, 180, {.body = audio_sdp{.port = 4100, .payloads = "8"}.text()});
    EXPECT_THAT(vox().take_requests(), ElementsAre("set alaw/8 x0 to 127.0.0.1:4100", "mode 1"));

    ui("INFO PTT=1"); // moves the dialog's CSeq on
    EXPECT_EQ(peer.take("INFO").cseq(), invite.cseq() + 1);
    peer.respond(invite, 200);
    EXPECT_EQ(line().state, line_state::connected);
    EXPECT_EQ(peer.take("ACK").cseq(), invite.cseq());
}

TEST_F(outgoing, an_answer_that_cannot_be_used_is_acknowledged_and_ended)
{
    start();
    // A 200 must be acknowledged even when its body is useless, or the far end would keep
    // repeating it. Only then can the BYE end the dialog that it set up.
    for (const char* body : {"", "no sdp at all"}) {
        peer.answer(dial(), {.body = body});
        EXPECT_THAT(peer.take_kinds(), ElementsAre("ACK", "BYE"));
        EXPECT_EQ(line().state, line_state::remote_busy);
        ui("hu");
    }
}

TEST_F(outgoing, an_unknown_2xx_is_an_answer)
{
    start();
    peer.respond(dial(), 202, {.body = offer});
    EXPECT_TRUE(peer.take("ACK"));
    EXPECT_EQ(line().state, line_state::connected);
}

TEST_F(outgoing, an_answer_that_crosses_our_cancel_gets_an_ack_and_a_bye)
{
    start();
    const sip_text invite = dial();
    peer.respond(invite, 180);
    ui("hu");
    EXPECT_THAT(peer.take_kinds(), ElementsAre("CANCEL"));
    // The line already serves a new call when the old INVITE is answered, so the late 200 must be
    // matched to its own call and not to whatever the line is doing.
    const sip_text next = dial("300");

    peer.answer(invite);
    EXPECT_EQ(peer.take("ACK").cseq(), invite.cseq());
    const sip_text bye = peer.take("BYE");
    EXPECT_EQ(bye.header("Call-ID"), invite.header("Call-ID"));
    EXPECT_EQ(bye.tag("To"), "far");
    EXPECT_GT(bye.cseq(), invite.cseq());
    EXPECT_EQ(line().state, line_state::dialing);
    peer.answer(next);
    EXPECT_EQ(line().state, line_state::connected);
}

// RFC 3261, 9.1: until a provisional response the far end may not know the INVITE, and a CANCEL
// would match nothing. The line is free at once all the same.
TEST_F(outgoing, a_call_given_up_before_any_provisional_response_is_cancelled_once_one_comes)
{
    start();
    const auto sent = [&] { // besides the INVITE's repeats; the messages stay in the inbox
        texts kinds;
        for (const sip_text& message : peer.inbox) {
            if (message.kind() != "INVITE")
                kinds.push_back(message.kind());
        }
        return kinds;
    };
    // Any provisional response, even a 100, releases the CANCEL. After a 200 it is too late to
    // cancel, so the call is acknowledged and ended; a 486 needs just its ACK. Status 0 means that
    // no response comes at all.
    const std::pair<int, texts> cases[] = {
        {180, {"CANCEL"}}, {100, {"CANCEL"}}, {200, {"ACK", "BYE"}}, {486, {"ACK"}}, {0, {}}};
    for (const auto& [status, expected] : cases) {
        const sip_text invite = dial();
        ui("hu");
        EXPECT_EQ(line().state, line_state::idle) << status;
        EXPECT_EQ(vox().media_sessions(), 0U) << status;
        run_for(1s);
        EXPECT_THAT(sent(), IsEmpty()) << status;

        // Drops the repeats of the abandoned INVITE, so that dial returns the INVITE of the new
        // call.
        peer.inbox.clear();
        const sip_text next = dial("300");
        // Ringing keeps the new call alive through the 32 s in which the old INVITE times out.
        peer.respond(next, 180);
        if (status == 0)
            run_for(32s); // the INVITE times out
        else if (status == 200)
            peer.answer(invite);
        else
            peer.respond(invite, status);
        EXPECT_EQ(sent(), expected) << status;
        if (const sip_text cancel = peer.take("CANCEL")) {
            // The far end finds the INVITE to cancel by the branch in the top Via and by the CSeq
            // number, so both must be the INVITE's own.
            EXPECT_EQ(cancel.header("Via"), invite.header("Via"));
            EXPECT_EQ(cancel.cseq(), invite.cseq());
            peer.respond(cancel, 200);
            // The 200 answers only the CANCEL. The INVITE still needs a final response of its own,
            // and the agent must acknowledge that 487 although the line has moved on.
            peer.respond(invite, 487);
            EXPECT_TRUE(peer.take("ACK")) << status;
        }
        if (const sip_text bye = peer.take("BYE")) {
            EXPECT_EQ(bye.header("Call-ID"), invite.header("Call-ID"));
            peer.respond(bye, 200);
        }

        EXPECT_EQ(line().state, line_state::remote_ringing) << status;
        peer.answer(next);
        EXPECT_EQ(line().state, line_state::connected) << status;
        ui("hu");
        peer.respond(peer.take("BYE"), 200);
        peer.inbox.clear();
    }
}

TEST_F(outgoing, a_cancel_that_the_far_end_could_not_match_is_sent_again_when_it_rings)
{
    start();
    const sip_text invite = dial();
    peer.respond(invite, 100);
    ui("hu");
    const sip_text early = peer.take("CANCEL");
    peer.respond(invite, 100);
    EXPECT_FALSE(peer.take("CANCEL")); // the first may yet succeed
    // The 481 says that the CANCEL matched no INVITE. That alone triggers nothing; the next sign
    // that the INVITE is alive, the 180, brings a second CANCEL with the same Via.
    peer.respond(early, 481);
    peer.respond(invite, 180);
    EXPECT_EQ(peer.take("CANCEL").header("Via"), invite.header("Via"));
}

TEST_F(outgoing, the_branch_that_answers_a_forked_call_gets_the_dialog)
{
    start();
    const sip_text invite = dial();
    sip_text branch = invite;
    // In the agent's INVITE the To header stands right before Call-ID, so the tag lands at the end
    // of To and the 180 seems to come from another branch.
    branch.raw.insert(branch.raw.find("\r\nCall-ID"), ";tag=other");
    peer.respond(branch, 180, {{"Contact: <sip:other@127.0.0.9>"}});
    peer.answer(invite);
    const sip_text ack = peer.take("ACK");
    EXPECT_EQ(ack.tag("To"), "far");
    EXPECT_EQ(ack.request_uri(), "sip:peer@" + peer.address());
}

TEST_F(outgoing, a_strict_route_is_rewritten_once_however_often_the_request_is_sent)
{
    start();
    // A Record-Route without the lr parameter marks a strict router: its URI takes the place of
    // the Request-URI, and the real target moves to the end of the Route headers.
    peer.answer(dial(), {{"Record-Route: <sip:" + peer.address() + '>'}, offer});
    ui("hu");
    const sip_text bye = peer.take("BYE");
    EXPECT_EQ(bye.request_uri(), "sip:" + peer.address());
    // Long enough for the first retransmission, due after 500 ms. Rewriting the route a second
    // time would change the bytes, so the raw texts are compared.
    run_for(600ms);
    EXPECT_EQ(peer.take("BYE").raw, bye.raw);
}

} // namespace
} // namespace gw::test
