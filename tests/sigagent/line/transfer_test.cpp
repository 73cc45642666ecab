/*
 * Exercises call transfer on one gateway line in both roles: the line sends a REFER for its user,
 * or receives one and calls the target itself. The fixture starts the agent and connects an
 * incoming call, and its helpers drive that call up to the REFER or the INVITE on which a test
 * then builds. What a helper has taken from the peer, the phone or the audio gateway is gone, so a
 * test compares only what its own steps cause. Waits with run_for let the line's timers act before
 * the remaining calls and sessions are checked.
 */
#include "tests/sigagent/line/line_fixture.h"

namespace gw::test {
namespace {

struct transfer : line_fixture {
    explicit transfer(const texts& options = {})
    {
        start(options);
        call = connect_incoming();
    }

    // Stops with the number complete but no INVITE sent. Hanging up now gives a blind transfer,
    // while waiting 2100 ms makes the line call the target for a consultation.
    void dial_target()
    {
        EXPECT_TEXTS(press_and_accept(":transfer"), "LED:ON", "dial", "dl");
        EXPECT_TEXTS(press("300\n"), "ss", "display HANGUP FOR BLNDXFR");
    }

    // The user is idle again at once, although the outcome of the REFER is still open; the caller
    // decides how the peer answers it.
    sip_text transfer_blind()
    {
        dial_target();
        EXPECT_TEXTS(press("hu"), "idle", "SCRI", "LED:OFF");
        return peer.take("REFER");
    }

    sip_text consult()
    {
        dial_target();
        // The wait is what turns the dialled number into a call; before it has passed there is no
        // INVITE to take.
        run_for(2100ms);
        EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "ss", "display CONNECTING 300");
        return peer.take("INVITE");
    }

    // Returns our INVITE to the target.
    sip_text receive_refer()
    {
        peer.request(call, "REFER", {{"Refer-To: <" + uri("300") + ">"}});
        // The 202 only accepts the REFER; the outcome follows in a NOTIFY. Texts and audio
        // requests up to here are dropped so that callers see just what the target's answer brings
        // about.
        EXPECT_TRUE(peer.take("202"));
        take_ui();
        vox().take_requests();
        return peer.take("INVITE");
    }

    // Gives the status line that the referrer is told about the call to the target. A NOTIFY that
    // came is answered with 200, as any request in a dialog has to be.
    std::string reported_outcome()
    {
        const sip_text notify = peer.take("NOTIFY");
        if (notify)
            peer.respond(notify, 200);
        return notify.body();
    }

    far_call call;
};

TEST_F(transfer, blind)
{
    const sip_text refer = transfer_blind();
    EXPECT_EQ(refer.header("Refer-To"), '<' + uri("300") + '>');
    peer.respond(refer, 202);
    // A 180 is only progress, so the line must keep its call until the final 200 arrives.
    report_transfer(call, 180);
    EXPECT_FALSE(peer.take("BYE"));
    report_transfer(call, 200);
    EXPECT_TRUE(peer.take("BYE"));
    run_for(2100ms);
    // The hang-up must also have stopped the timer that would have called the target as a
    // consultation.
    EXPECT_FALSE(peer.take("INVITE"));
    expect_no_call_left();
}

TEST_F(transfer, a_failure_rings_the_phone_to_give_the_call_back)
{
    // The transfer can fail in three ways: the REFER is refused, it is accepted but the target's
    // failure is reported, or it is accepted and no report arrives within 241 s.
    const std::function<void(const sip_text&)> failures[] = {
        [&](const sip_text& refer) { peer.respond(refer, 603); },
        [&](const sip_text& refer) {
            peer.respond(refer, 202);
            report_transfer(call, 486);
        },
        [&](const sip_text& refer) {
            peer.respond(refer, 202);
            run_for(241s); // no report ever comes
        },
    };
    // The rounds share one call. Each failure gives it back connected, which is what the next
    // transfer starts from.
    for (const auto& fail : failures) {
        fail(transfer_blind());
        texts told = take_ui();
        // SVRD0 is left out of the comparison, so one expectation serves all three failures.
        std::erase(told, "SVRD0");
        EXPECT_TEXTS(told, "rg1", "display TRANSFER FAILED");
        EXPECT_EQ(press_and_accept("hd").at(1), "dial");
        // Audio has to be switched on again as the last step, or the returned call would be
        // silent.
        EXPECT_EQ(vox().take_requests().back(), "mode 1");
        run_for(2100ms);
        EXPECT_EQ(state(), line_state::connected);
        EXPECT_TRUE(line().ct_sessions.empty());
    }
}

// With none, the reported status is provisional and the transfer goes on.
enum class outcome { none, success, failure };

struct transfer_report : transfer, testing::WithParamInterface<std::pair<int, outcome>> {};

// Each status shows in three places. For 183 there is no BYE, no failure text and the session
// stays; 202 brings the BYE just as 200 does; 302 counts as a failure, because the line does not
// follow the redirection.
TEST_P(transfer_report, of_a_final_status_ends_it)
{
    const auto [status, expected] = GetParam();
    peer.respond(transfer_blind(), 202);
    report_transfer(call, status);
    EXPECT_EQ(static_cast<bool>(peer.take("BYE")), expected == outcome::success);
    EXPECT_EQ(std::ranges::count(take_ui(), "display TRANSFER FAILED"),
              expected == outcome::failure ? 1 : 0);
    run_for(2100ms);
    // Success and failure both remove the session; only a provisional status may leave it.
    EXPECT_EQ(line().ct_sessions.empty(), expected != outcome::none);
}

INSTANTIATE_TEST_SUITE_P(
    statuses, transfer_report,
    testing::Values(std::pair{100, outcome::none}, std::pair{183, outcome::none},
                    std::pair{200, outcome::success}, std::pair{202, outcome::success},
                    std::pair{302, outcome::failure}, std::pair{486, outcome::failure},
                    std::pair{503, outcome::failure}, std::pair{603, outcome::failure}));

// The refused REFER makes the phone ring with the old call. If nobody picks up within 181 s, the
// line ends that call itself.
TEST_F(transfer, a_call_given_back_does_not_ring_for_ever)
{
    peer.respond(transfer_blind(), 403);
    run_for(181s);
    EXPECT_TRUE(peer.take("BYE"));
    EXPECT_EQ(state(), line_state::idle);
    expect_no_call_left();
}

TEST_F(transfer, a_call_that_comes_back_to_a_busy_line_waits_as_held)
{
    peer.respond(transfer_blind(), 202);
    // The user is talking to 400 when the failure is reported, so the call from 100 cannot ring.
    // It is shown as pending, and the hf key then switches to it.
    connect_incoming("400");
    report_transfer(call, 486);
    EXPECT_TEXTS(take_ui(), "callstate 400,,0", "SCRI 100 pending", "LED:ON");
    EXPECT_EQ(press_and_accept("hf").at(1), "callstate 100,,0");
}

TEST_F(transfer, the_session_ends_when_the_call_does_before_any_answer)
{
    // The REFER stays unanswered, so the caller's BYE is the only event that can end the session
    // here.
    transfer_blind();
    peer.request(call, "BYE");
    run_for(2100ms);
    expect_no_call_left();
}

TEST_F(transfer, attended)
{
    const far_call target = peer.answer(consult());
    EXPECT_TEXTS(press("hu"), "idle", "SCRI 100 pending", "LED:ON");
    const sip_text refer = peer.take("REFER");
    // The REFER must travel in the first call, since its far end is the one to be sent on to the
    // target.
    EXPECT_EQ(refer.header("Call-ID"), call.call_id);

    std::string call_id = target.call_id;
    // An @ has to be escaped inside the header part of a URI: a@b becomes a%40b. The escapes %3B
    // and %3D below stand for the semicolon and the equals sign between the tags.
    if (const size_t at = call_id.find('@'); at != std::string::npos)
        call_id.replace(at, 1, "%40");
    const std::string replaces =
        call_id + "%3Bto-tag%3Dfar%3Bfrom-tag%3D" + target.invite.tag("From");
    // The comparison ignores case because the hex digits of an escape may be written either way.
    EXPECT_PRED2(iequals, refer.header("Refer-To"),
                 '<' + uri("300") + "?Replaces=" + replaces + '>');

    peer.respond(refer, 202);
    report_transfer(call, 200);
    const sip_text bye = peer.take("BYE");
    EXPECT_EQ(bye.header("Call-ID"), call.call_id);
    peer.respond(bye, 200);
    run_for(2100ms);
    // The target does not end the replaced call here, so the line has to send a BYE for it too.
    EXPECT_EQ(peer.take("BYE").header("Call-ID"), target.call_id);
    expect_no_call_left();
}

TEST_F(transfer, hanging_up_while_the_target_rings_makes_it_blind)
{
    // A ringing target has no established call to replace. The INVITE is cancelled, and Refer-To
    // carries the plain address without Replaces.
    peer.respond(consult(), 180);
    ui("hu");
    EXPECT_TRUE(peer.take("CANCEL"));
    EXPECT_EQ(peer.take("REFER").header("Refer-To"), '<' + uri("300") + '>');
}

TEST_F(transfer, the_key_takes_the_call_back_at_every_stage)
{
    // The stages are: before any number is dialled, while the target rings, and after it has
    // refused. Every round ends back in the call with 100, ready for the next.
    const std::function<void()> stages[] = {
        [&] { press_and_accept(":transfer"); },
        [&] { peer.respond(consult(), 180); },
        [&] { peer.respond(consult(), 486); },
    };
    for (const auto& reach : stages) {
        reach();
        EXPECT_TRUE(press_and_accept(":transfer").at(1).starts_with("callstate 100,,"));
        // Going back must release whatever media session the consultation used.
        EXPECT_EQ(vox().media_sessions(), 1u);
    }
    ui("hu");
    EXPECT_TEXTS(peer.take_kinds(), "BYE");
}

TEST_F(transfer, one_that_was_given_up_does_not_catch_the_next_caller)
{
    peer.respond(consult(), 486);
    ui("hu");
    connect_incoming("400");
    ui("hu");
    // A REFER here would mean that the abandoned transfer had attached itself to the call from
    // 400.
    EXPECT_TEXTS(peer.take_kinds(), "BYE");
}

TEST_F(transfer, received_on_hold_connects_the_user_to_the_target)
{
    reinvite(call, hold_sdp);
    const sip_text invite = receive_refer();
    EXPECT_TRUE(calls(invite, "300"));
    peer.respond(invite, 180);
    peer.answer(invite);
    EXPECT_EQ(reported_outcome(), "SIP/2.0 200 OK\r\n");
    // No BYE for the referrer yet: the old call ends only during the wait below.
    EXPECT_TEXTS(peer.take_kinds(), "ACK");
    EXPECT_TEXTS(take_ui(), "ss", "retrieved", "SCRI", "LED:OFF", "callstate 300,,0", "SCRI",
                 "LED:OFF");
    EXPECT_TEXTS(vox().take_requests(), "set ulaw/0 x0 to 127.0.0.1:4000", "mode 1");

    run_for(2100ms);
    EXPECT_EQ(peer.take("BYE").header("Call-ID"), call.call_id);
    EXPECT_EQ(state(), line_state::connected);
}

TEST_F(transfer, received_with_a_busy_target_gives_the_call_back_with_its_audio)
{
    peer.respond(receive_refer(), 486);
    EXPECT_EQ(reported_outcome(), "SIP/2.0 480 Remote Busy\r\n");
    const texts requests = vox().take_requests();
    // The audio must come back, and be switched on just once.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "mode 1"), 1);
    run_for(2100ms);
    EXPECT_FALSE(peer.take("BYE"));
    EXPECT_EQ(line_get_user_name(line()), "100");
    EXPECT_EQ(vox().media_sessions(), 1u);
}

TEST_F(transfer, received_with_a_target_that_rings_and_refuses_ends_the_call)
{
    const sip_text invite = receive_refer();
    // Ringing makes the difference: a refusal without it gives the call back, but after a 180 the
    // same 486 ends the call. The referrer is told 480 in both cases.
    peer.respond(invite, 180);
    peer.respond(invite, 486);
    EXPECT_EQ(reported_outcome(), "SIP/2.0 480 Remote Busy\r\n");
    EXPECT_TRUE(peer.take("BYE"));
    EXPECT_TEXTS(take_ui(), "REPLACE 300", "bz", "display CALL END",
                 "CDR I 100 \"\" " + now() + " 0");
    expect_no_call_left();
}

TEST_F(transfer, received_is_cancelled_when_the_referrer_hangs_up)
{
    peer.respond(receive_refer(), 180);
    peer.request(call, "BYE");
    // The CANCEL can go out at once because the target has already sent a provisional response.
    EXPECT_TRUE(peer.take("CANCEL"));
    EXPECT_EQ(take_ui().at(0), "bz");
    run_for(2100ms);
    expect_no_call_left();
}

// Not before the target has answered the INVITE at all (RFC 3261, 9.1).
TEST_F(transfer, received_is_cancelled_once_the_target_rings_when_the_referrer_hung_up_before)
{
    const sip_text invite = receive_refer();
    peer.request(call, "BYE");
    EXPECT_FALSE(peer.take("CANCEL"));
    EXPECT_EQ(take_ui().at(0), "bz");
    peer.respond(invite, 180);
    // A CANCEL is matched to its INVITE by the Via branch, so the two headers must be equal.
    EXPECT_EQ(peer.take("CANCEL").header("Via"), invite.header("Via"));
    run_for(2100ms);
    expect_no_call_left();
}

TEST_F(transfer, received_is_cancelled_when_the_held_user_hangs_up)
{
    reinvite(call, hold_sdp);
    peer.respond(receive_refer(), 180);
    EXPECT_TEXTS(press("hu"), "idle", "SCRI", "LED:OFF", "CDR I 100 \"\" " + now() + " 0");
    EXPECT_TRUE(peer.take("CANCEL"));
    run_for(2100ms);
    EXPECT_TRUE(peer.take("BYE"));
    expect_no_call_left();
}

TEST_F(transfer, received_keeps_the_line_busy_for_a_held_call)
{
    press_and_accept("hf");
    // The held call from 100 moves to its own variable, and call becomes the active one with 400,
    // which is the call that receive_refer refers.
    far_call held = std::exchange(call, connect_outgoing("400"));
    receive_refer();
    // Resuming the held call would take the line away from the running transfer, so it is refused
    // and the audio gateway hears nothing.
    EXPECT_EQ(reinvite(held, audio_sdp{}.text()).kind(), "403");
    EXPECT_TEXTS(vox().take_requests());
}

TEST_F(transfer, received_and_failed_ends_the_call_that_the_user_has_hung_up_on)
{
    const sip_text invite = receive_refer();
    press("hu");
    // The user is gone, so there is nobody to give the call back to, and the referrer gets a BYE.
    peer.respond(invite, 486);
    EXPECT_EQ(reported_outcome(), "SIP/2.0 480 Remote Busy\r\n");
    run_for(2100ms);
    EXPECT_TRUE(peer.take("BYE"));
    expect_no_call_left();
}

TEST_F(transfer, received_and_failed_again_and_again_leaves_media_sessions_for_new_calls)
{
    // Every round leaves a failed transfer behind and connects a new call. If each kept its media
    // session, the sessions would run out within these rounds and the connection would fail.
    for (size_t round = 0; round < sigagent::max_vox_sessions; ++round) {
        const sip_text invite = receive_refer();
        press("hu");
        call = connect_incoming();
        ASSERT_EQ(state(), line_state::connected) << round;
        peer.respond(invite, 486);
        reported_outcome();
        peer.inbox.clear();
    }
    // The old calls are still waiting, so the sessions were freed without the calls having ended.
    EXPECT_FALSE(line().pending_calls.empty());
}

TEST_F(transfer, received_rings_a_user_who_hung_up_meanwhile)
{
    const sip_text invite = receive_refer();
    press("hu");
    peer.answer(invite);
    EXPECT_TEXTS(take_ui(), "SCRI PICK UP TO RECONNECT 300", "lchold");
    // The target has answered but the user is on hook, so the line rings and waits for the
    // handset.
    EXPECT_EQ(state(), line_state::retrieving);
}

struct transfer_in_the_new_dialect : transfer {
    transfer_in_the_new_dialect() : transfer{{"--newui"}} {}
};

TEST_F(transfer_in_the_new_dialect, a_target_that_answers_is_shown_with_the_pending_display_apart)
{
    // The pending part has a field of its own and stays empty, apart from the number that is shown
    // as connected.
    const std::string talking =
        state_message("CONNECTED", "number: 300\nname: \nduration: 0\npending: \n");

    // The user hung up, and picks the call up when it rings back.
    sip_text invite = receive_refer();
    press("hu");
    peer.answer(invite);
    EXPECT_EQ(state(), line_state::retrieving);
    EXPECT_TEXTS(press("hd"), talking);
    ui("hu");

    // The user has lifted the handset again before the target answers.
    call = connect_incoming();
    invite = receive_refer();
    press("hu");
    press("hd");
    peer.answer(invite);
    EXPECT_TEXTS(take_ui(), "ss", talking, talking);
    ui("hu");

    // The user's next call has just ended when the target answers.
    call = connect_incoming();
    invite = receive_refer();
    press("hu");
    far_call next = connect_incoming("400");
    peer.request(next, "BYE");
    // The handset is still off the hook in this state, so the target can be connected without
    // ringing.
    EXPECT_EQ(state(), line_state::call_end);
    take_ui();
    peer.answer(invite);
    EXPECT_TEXTS(take_ui(), "ss", talking, talking);
}

} // namespace
} // namespace gw::test
