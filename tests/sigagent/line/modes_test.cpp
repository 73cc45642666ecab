/*
 * Checks how a line's behaviour changes with its mode, 1 to 5, mainly in transfer, flash and hold.
 * Each test but the last passes the mode to start(); the last sets it on a running agent between
 * calls. The far end's inbox tells how a transfer is carried out: a REFER to a bare number is
 * blind, one with Replaces joins two calls that exist, while mode 5 just ends its calls.
 */
#include "tests/sigagent/line/line_fixture.h"

namespace gw::test {
namespace {

using modes = line_fixture;

TEST_F(modes, mode_1_transfers_as_soon_as_the_digits_are_in)
{
    start({"--mode", "1"});
    connect_incoming();
    press_and_accept(":transfer");
    EXPECT_TEXTS(press("300\n"), "idle", "SCRI", "LED:OFF");
    EXPECT_EQ(peer.take("REFER").header("Refer-To"), '<' + uri("300") + '>');
    EXPECT_EQ(state(), line_state::idle);

    ui(":logout");
    EXPECT_EQ(press(":login").at(0), "login");
}

TEST_F(modes, mode_2_reports_its_registration_in_the_new_dialect)
{
    peer.grants_registrations = false;
    start({"--mode", "2", "--newui"});
    EXPECT_TEXTS(press("hd"), state_message("START-IN-PROGRESS", "reason: NOT LOGIN\n"));
    run_for(33s);
    EXPECT_TEXTS(take_ui(), state_message("REGISTRY-FAIL"));
    peer.grants_registrations = true;
    // The line tries again by itself, so a registrar that grants from now on is enough to make it
    // idle within 11 s.
    run_for(11s);
    EXPECT_EQ(take_ui().at(0), state_message("IDLE"));
}

TEST_F(modes, mode_2_leaves_conference_and_transfer_to_the_network)
{
    start({"--mode", "2"});
    const far_call held = connect_incoming();
    EXPECT_TEXTS(press(":transfer"));
    press_and_accept("hf");
    EXPECT_TEXTS(press("300"), "ss", "display HANGUP FOR BLNDXFR");
    run_for(2100ms);
    const far_call current = peer.answer(peer.take("INVITE"));

    ui(":conf");
    sip_text refer = peer.take("REFER");
    EXPECT_EQ(refer.header("Call-ID"), current.call_id);
    EXPECT_TRUE(refer.header("Refer-To").starts_with('<' + uri("conf_200") + "?Replaces=call"));
    // A refused conference REFER must leave the call as it was, because the transfer below still
    // needs both calls.
    peer.respond(refer, 403);
    EXPECT_EQ(state(), line_state::connected);

    ui(":transfer");
    refer = peer.take("REFER");
    // The roles are the reverse of the conference above: here the REFER goes to the held party and
    // names 300, the current one. The line is idle without waiting for its outcome.
    EXPECT_EQ(refer.header("Call-ID"), held.call_id);
    EXPECT_TRUE(refer.header("Refer-To").starts_with('<' + uri("300") + "?Replaces="));
    EXPECT_EQ(state(), line_state::idle);
}

TEST_F(modes, mode_2_transfers_blind_on_hang_up_and_leaves_no_consultation_call_ringing)
{
    start({"--mode", "2"});
    connect_incoming();
    press_and_accept("hf");
    ui("300");
    run_for(2100ms);
    peer.respond(peer.take("INVITE"), 100);
    ui("hu");
    // 300 has sent only a 100, so there is no answered call to replace. The REFER hands over the
    // first call, and the CANCEL stops the consultation call.
    EXPECT_TEXTS(peer.take_kinds(), "REFER", "CANCEL");
}

TEST_F(modes, mode_3_has_one_key_for_both_ends_of_a_transfer)
{
    start({"--mode", "3"});
    connect_incoming();
    EXPECT_TEXTS(press_and_accept(":transfer"), "LED:ON", "dial", "dl");
    ui("300");
    run_for(2100ms);
    peer.answer(peer.take("INVITE"));

    EXPECT_EQ(press(":transfer").at(0), "idle");
    EXPECT_TRUE(contains(peer.take("REFER").header("Refer-To"), "?Replaces="));
}

TEST_F(modes, mode_4_sends_the_flash_and_answers_at_once_after_a_retrieve)
{
    start({"--mode", "4"});
    connect_incoming();
    EXPECT_TEXTS(press("hf"));
    EXPECT_EQ(peer.take("INFO").body(), "event flashhook\r\n");

    line_event_in(line(), sigagent::lne_retrieve);
    settle();
    EXPECT_TRUE(peer.take("BYE"));
    far_call next = peer.invite();
    EXPECT_EQ(peer.ack(next).kind(), "200");
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0");
    EXPECT_EQ(press("hu").back(), "CDR I 100 \"\" " + now() + " 0");
}

TEST_F(modes, mode_5_limits_held_calls_and_speaks_bare_texts)
{
    start({"--mode", "5", "--newui"});
    far_call call = connect_incoming();
    const std::string start = now();
    EXPECT_TEXTS(press(":hold"), "IDLE\nreason: hold\n", state_message("HOLDING"));
    // The hold already took effect on the key press. Its refusal undoes it: mode 0 is followed by
    // mode 1, and the line is connected again.
    peer.respond(peer.take("INVITE"), 488);
    EXPECT_EQ(state(), line_state::connected);
    EXPECT_TEXTS(vox().take_requests(), "mode 0", "mode 1");

    press_and_accept(":hold");
    peer.request(call, "BYE");
    EXPECT_TEXTS(take_ui(), "CALLEND\n",
                 "CDR\ndirection: IN\nnumber: 100\nname: \nstart: " + start + "\nduration: 0\n",
                 state_message("CALL-END"));
    ui("hu");

    connect_two();
    // With one call held and one current, neither key does anything, and nothing is sent.
    EXPECT_TEXTS(press(":hold"));
    EXPECT_TEXTS(press("hf"));
    EXPECT_TEXTS(peer.take_kinds());
}

TEST_F(modes, mode_5_consults_at_once_and_ends_both_calls_on_hang_up)
{
    start({"--mode", "5"});
    connect_incoming();
    press_and_accept(":transfer");
    EXPECT_TEXTS(press("300"), "T_OB_DTMF 0", "ss", "display CONNECTING 300", "ss",
                 "display HANGUP FOR BLNDXFR");
    peer.respond(peer.take("INVITE"), 180);
    EXPECT_EQ(state(), line_state::ct_waiting);

    EXPECT_TEXTS(press(":btransfer"), "idle", "SCRI", "LED:OFF");
    EXPECT_TEXTS(peer.take_kinds(), "BYE", "CANCEL");
    expect_no_call_left();
}

TEST_F(modes, mode_5_waits_for_the_hang_up_when_its_consultation_call_gets_no_answer)
{
    start({"--mode", "5"});
    connect_incoming();
    press_and_accept(":transfer");
    ui("300");
    peer.take("INVITE");
    // 33 s outlast the 32 s (64 times T1 of 500 ms) after which SIP gives up an unanswered INVITE.
    // No CANCEL follows at hang-up, since that call is already over.
    run_for(33s);
    EXPECT_EQ(state(), line_state::ct_waiting);
    peer.inbox.clear();

    EXPECT_TEXTS(press("hu"), "idle", "SCRI", "LED:OFF");
    EXPECT_TEXTS(peer.take_kinds(), "BYE");
    expect_no_call_left();
}

TEST_F(modes, mode_5_rings_once_more_before_it_gives_up_on_a_call)
{
    start({"--mode", "5"});
    peer.invite();
    // Stops one second short of three minutes. The 1100 ms below then cross them, and with the
    // inbox cleared only the last 180 and the 408 are left.
    run_for(179s);
    peer.inbox.clear();
    run_for(1100ms);
    for (const sip_text& response : peer.inbox)
        EXPECT_EQ(response.body(), "") << response.kind(); // a 180 with SDP would end the ringback
    EXPECT_TEXTS(peer.take_kinds(), "180", "408");
}

TEST_F(modes, a_refused_retrieve_ends_the_call_in_every_mode)
{
    start();
    for (int mode = 1; mode <= 5; ++mode) {
        agent->settings.gi_omode = mode;
        connect_incoming();
        press_and_accept(":hold");
        ui(":hold");
        peer.respond(peer.take("INVITE"), 500);
        EXPECT_TRUE(peer.take("BYE")) << mode;
        EXPECT_EQ(state(), line_state::call_end) << mode;
        ui("hu");
    }
}

} // namespace
} // namespace gw::test
