/*
 * Plays both ends of a phone line against the agent: texts pressed as the user interface sends
 * them go in on one side, SIP messages from `peer` on the other, and the texts and SIP messages
 * that come back are compared. Taking texts or messages consumes them, so a check covers what
 * happened since the previous one, and the order of takes matters. `run_for` moves the clock,
 * which lets the tests check durations in call records and stop just short of a timeout before
 * passing it. The last fixture repeats this with three lines to see which one a gateway rings.
 */
#include "tests/sigagent/line/line_fixture.h"
#include "tests/support/scratch_root.h"

namespace gw::test {
namespace {

using basic_call = line_fixture;

TEST_F(basic_call, incoming_and_ended_by_the_far_end)
{
    start();
    far_call call = peer.invite();
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "ci(100,)", "rg1");

    EXPECT_TEXTS(press("hd\n"), "ss", "CONNECTED", "callstate 100,,0", "SCRI", "LED:OFF");
    EXPECT_EQ(peer.ack(call).kind(), "200");
    // Must be read before any `run_for`, because the record carries the moment of the answer as
    // its start.
    const std::string start = now();

    run_for(42s);
    peer.request(call, "BYE");
    EXPECT_TEXTS(take_ui(), "bz", "display CALL END", "CDR I 100 \"\" " + start + " 42");
    // The record was written at the BYE with 42 seconds, so the minute until the user hangs up
    // neither lengthens it nor produces a second one.
    run_for(60s);
    EXPECT_TEXTS(press("hu\n"), "idle", "SCRI", "LED:OFF");
    expect_no_call_left();
}

TEST_F(basic_call, outgoing_and_ended_by_the_user)
{
    start();
    EXPECT_TEXTS(press("hd\n"), "dial", "dl");
    EXPECT_TEXTS(press("100\n"), "T_OB_DTMF 0", "ss", "display CONNECTING 100");
    const sip_text invite = peer.take("INVITE");
    EXPECT_TRUE(calls(invite, "100"));

    peer.respond(invite, 180);
    EXPECT_TEXTS(take_ui(), "wt");
    peer.answer(invite);
    EXPECT_TEXTS(take_ui(), "ss", "callstate 100,,0", "SCRI", "LED:OFF", "CONNECTED");
    const std::string start = now();

    run_for(5s);
    EXPECT_TEXTS(press("hu\n"), "idle", "SCRI", "LED:OFF", "CDR O 100 \"\" " + start + " 5");
    // The INVITE is absent here because `peer.take` removed it above.
    EXPECT_TEXTS(peer.take_kinds(), "ACK", "BYE");
    expect_no_call_left();
}

TEST_F(basic_call, in_the_old_dialect)
{
    start({"--oldui"});
    EXPECT_TEXTS(press("hd"), "dl");
    EXPECT_TEXTS(press("100"), "T_OB_DTMF 0");
    const sip_text invite = peer.take("INVITE");
    peer.respond(invite, 180);
    far_call call = peer.answer(invite);
    EXPECT_TEXTS(take_ui(), "wt");

    // With no texts listed, the expectation is silence: this dialect takes no notice of the
    // transfer key, and the call stays connected.
    EXPECT_TEXTS(press(":transfer"));
    EXPECT_EQ(state(), line_state::connected);
    peer.request(call, "BYE");
    // The agent itself says `hu` when the call is over, so the user's own `hu` afterwards gets no
    // answer.
    EXPECT_TEXTS(take_ui(), "REASON CALLEND", "hu");
    EXPECT_TEXTS(press("hu"));

    peer.respond(dial("100"), 486);
    EXPECT_TEXTS(take_ui(), "REASON LINEBUSY", "hu");
}

TEST_F(basic_call, in_the_new_dialect)
{
    start({"--newui"});
    EXPECT_TEXTS(press("hd"), state_message("DIAL"));
    EXPECT_TEXTS(press("100"), "T_OB_DTMF 0", state_message("DIALING", "number: 100\n"));
    peer.answer(peer.take("INVITE"));
    EXPECT_TEXTS(take_ui(),
                 state_message("CONNECTED", "number: 100\nname: \nduration: 0\npending: \n"));
    const std::string start = now();

    run_for(3s);
    EXPECT_TEXTS(press("hu"),
                 "INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 100\nname: \nstart: " +
                     start + "\nduration: 3\n\n",
                 state_message("IDLE", "pending: \n"));

    peer.respond(dial("100"), 486);
    // Only the last text is compared, which spares listing those that dialling left unread.
    EXPECT_EQ(take_ui().back(), state_message("REMOTE-BUSY", "LINE BUSY\n"));
    ui("hu");
    const sip_text invite = dial("100");
    // Ringing first shows that a refusal is still reported after a 180.
    peer.respond(invite, 180);
    peer.respond(invite, 404);
    EXPECT_EQ(take_ui().back(), state_message("REMOTE-BUSY", "reason: VACANT NUMBER"));
}

TEST_F(basic_call, a_refusal_is_shown_for_30_seconds)
{
    start({"-e", "3600"});
    const std::pair<int, std::string> cases[] = {{404, "VACANT NUMBER"},
                                                 {503, "LINE BUSY"},
                                                 {408, "NO ANSWER"},
                                                 {484, "PARTIAL DIAL"},
                                                 {486, "LINE BUSY"}};
    for (const auto& [status, text] : cases) {
        peer.respond(dial("100"), status);
        // Start and duration are both 0 in the record because the call was never answered.
        EXPECT_TEXTS(take_ui(), "display " + text, "bz", "CDR O 100 \"\" 0 0");
        // 29 seconds must still show the refusal and 31 must not, which brackets the limit of 30.
        // The line then goes idle without a hang-up, ready for the next case.
        run_for(29s);
        EXPECT_EQ(state(), line_state::remote_busy);
        run_for(2s);
        EXPECT_TEXTS(take_ui(), "idle", "SCRI", "LED:OFF");
    }
    expect_no_call_left();
}

TEST_F(basic_call, a_pound_sign_ends_the_number_unless_it_stands_alone)
{
    start();
    // The pound sign ends the number, so the 45 behind it is dropped. Standing alone it is the
    // number itself, escaped in the URI as %23.
    EXPECT_TRUE(calls(dial("123#45\n"), "123"));
    ui("hu");
    EXPECT_TRUE(calls(dial("#\n"), "%23"));
    ui("hu");
    // Changed on the running agent, this makes the sign an ordinary digit: 1#2 is called whole, as
    // 1, %23, 2.
    agent->settings.gi_pound_key_as_digit = true;
    EXPECT_TRUE(calls(dial("1#2"), "1%232"));
}

TEST_F(basic_call, a_call_that_cannot_be_placed_leaves_dial_tone_state)
{
    start();
    vox().refuses = vox_message::open_channel;
    ui("hd");
    EXPECT_TEXTS(press("100"), "T_OB_DTMF 0", "ss", "display LINE ERROR", "bz");
    // The line stays in `dial`, so another number can be entered without going off hook again, as
    // the next `press("100")` does.
    EXPECT_EQ(state(), line_state::dial);

    peer.grants_registrations = false;
    // Long enough for the registration to lapse now that the peer grants no new one. The next
    // number is turned down as NOT REGISTERED, and hanging up leads to `idle_error` instead of
    // `idle`.
    run_for(200s);
    EXPECT_TEXTS(take_ui(), "RSIP", "idle", "bz");
    EXPECT_TEXTS(press("100"), "ss", "display NOT REGISTERED", "bz");
    ui("hu");
    EXPECT_EQ(state(), line_state::idle_error);
}

TEST_F(basic_call, early_media_runs_until_the_answer_moves_it)
{
    start({"--obddtmf", "1"});
    const sip_text invite = dial("100");
    // Discards the requests made while dialling, so that the list below starts with the early
    // media.
    vox().take_requests();
    const std::string events = "a=rtpmap:101 telephone-event/8000";
    peer.respond(invite, 183, {.body = audio_sdp{.port = 4000, .more = {events}}.text()});
    EXPECT_TEXTS(take_ui(), "ss");
    ui("5\n");
    peer.answer(invite, {.body = audio_sdp{.port = 4100, .more = {events}}.text()});
    // Sending is switched off (mode 0) before the target moves from port 4000 to 4100, and on
    // again only after both address and event payload are set. The digit pressed in between goes
    // out as event 5 with payload 101.
    EXPECT_TEXTS(vox().take_requests(), "set ulaw/0 x0 to 127.0.0.1:4000", "mode 1",
                 "set rfc2833/101", "dtmf 101 5", "mode 0", "set ulaw/0 x0 to 127.0.0.1:4100",
                 "set rfc2833/101", "mode 1");
}

TEST_F(basic_call, a_callee_that_rings_too_long_is_dropped)
{
    configure({"CALLEE_UNANSWER_EXP=20"});
    start();
    peer.respond(dial("100"), 180);
    take_ui();
    run_for(19s);
    EXPECT_EQ(state(), line_state::remote_ringing);
    // Brings the ringing to 20.1 seconds, just past the configured 20.
    run_for(1100ms);
    EXPECT_TEXTS(take_ui(), "display CALL END", "bz", "CDR O 100 \"\" 0 0");
    EXPECT_TRUE(peer.take("CANCEL"));
}

TEST_F(basic_call, a_flash_while_calling_gives_dial_tone_again)
{
    start();
    peer.respond(dial("100"), 180);
    // One flash does the work of hanging up and lifting again: the ringing call is cancelled and
    // recorded, then dial tone follows.
    EXPECT_TEXTS(press("hf"), "idle", "SCRI", "LED:OFF", "CDR O 100 \"\" 0 0", "dial", "dl");
    EXPECT_TEXTS(peer.take_kinds(), "CANCEL");
}

TEST_F(basic_call, a_ringing_call_is_rejected_with_the_status_of_the_command)
{
    start();
    // A status given with `hu` is passed on if it refuses the call, as 603 does. Without one, or
    // with 200, which would accept it, the caller gets 486.
    const std::pair<const char*, const char*> cases[] = {
        {"hu 603", "603"}, {"hu\n", "486"}, {"DND", "480"}, {"hu 200", "486"}};
    for (const auto& [command, status] : cases) {
        far_call call = peer.invite();
        EXPECT_TEXTS(press(command), "ss", "idle", "SCRI", "LED:OFF", "CDR I 100 \"\" 0 0");
        const sip_text refusal = peer.ack(call);
        EXPECT_EQ(refusal.kind(), status);
        EXPECT_EQ(refusal.body(), "") << command;
    }

    // Their no-answer timers are gone with them.
    connect_outgoing();
    // An unanswered call ends after 180 seconds. The texts up to 179 are thrown away, so a timer
    // left over from the refused calls would show up in the two seconds that follow.
    run_for(179s);
    take_ui();
    run_for(2s);
    EXPECT_TEXTS(take_ui());
}

TEST_F(basic_call, an_unanswered_call_times_out)
{
    start();
    far_call call = peer.invite();
    run_for(179s);
    EXPECT_EQ(state(), line_state::ringing);
    take_ui();
    run_for(2s);
    EXPECT_TEXTS(take_ui(), "ss", "idle", "SCRI", "LED:OFF", "CDR I 100 \"\" 0 0");
    EXPECT_EQ(peer.ack(call).kind(), "408");
    expect_no_call_left();
}

TEST_F(basic_call, an_unanswered_call_is_forwarded_when_the_account_says_so)
{
    start({"-t", "3", "-f", "555"});
    far_call call = peer.invite();
    // Far below the 180 seconds after which an unforwarded call ends with 408.
    run_for(31s);
    const sip_text redirect = peer.ack(call);
    EXPECT_EQ(redirect.kind(), "302");
    EXPECT_TRUE(contains(redirect.header("Contact"), "sip:555@"));
    EXPECT_EQ(state(), line_state::idle);
    expect_no_call_left();
}

TEST_F(basic_call, the_caller_is_shown_without_control_characters)
{
    start();
    // %0A and %0D are decoded and then dropped, so 1%0Abz%0D becomes 1bz; a name of 300 characters
    // is cut to 255. Remote-Party-ID and P-Asserted-Identity take precedence over From, and the
    // name 77 in the former is shown as the number.
    const struct {
        std::string from;
        texts headers;
        std::string shown;
    } cases[] = {
        {"\"Ann\" <sip:1@h>", {}, "ci(1,Ann)"},
        {"<sip:1%0Abz%0D@h>", {}, "ci(1bz,)"},
        {std::string(300, 'n') + " <sip:1@h>", {}, "ci(1," + std::string(255, 'n') + ")"},
        {"<sip:1@h>", {"Remote-Party-ID: \"77\" <sip:7@h>"}, "ci(77,)"},
        {"Ann <sip:1@h>", {"P-Asserted-Identity: \"B\tob\" <sip:88@h>"}, "ci(88,Bob)"},
    };
    for (const auto& [from, headers, shown] : cases) {
        far_call call = peer.new_call();
        // The From value is set by hand, since `peer.invite` offers no say in it here.
        call.local = from + ";tag=1";
        peer.request(call, "INVITE", {headers, audio_sdp{}.text()});
        EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", shown, "rg1");
        press("hu");
    }
}

TEST_F(basic_call, line_info_decides_about_ring_and_record)
{
    start();
    // With 1 the call does not ring but is recorded; with 3 it rings and its last text is LED:OFF,
    // so no record follows.
    peer.invite({{"Line-Info: 1"}, audio_sdp{}.text()});
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "ci(100,)");
    EXPECT_EQ(press("hu").back(), "CDR I 100 \"\" 0 0");

    peer.invite({{"Line-Info: 3"}, audio_sdp{}.text()});
    EXPECT_EQ(take_ui().back(), "rg1");
    EXPECT_EQ(press("hu").back(), "LED:OFF");
}

TEST_F(basic_call, logout_and_hardware_failure_take_the_line_out_of_service)
{
    start();
    ui(":logout");
    EXPECT_EQ(state(), line_state::logout);
    // A logged-out line ignores the handset.
    EXPECT_TEXTS(press("hd"));
    EXPECT_EQ(press(":login").front(), "login");
    run_for(2s);
    EXPECT_EQ(state(), line_state::idle);

    ui("HWF");
    EXPECT_EQ(state(), line_state::hw_fail);
    ui("HWOK");
    EXPECT_EQ(state(), line_state::idle);
}

TEST_F(basic_call, a_state_without_a_name_is_shown_as_unknown)
{
    start({"--newui"});
    EXPECT_TEXTS(press("HWF"), state_message("UNKNOWN"));
    EXPECT_TEXTS(press("HWOK"), state_message("IDLE"));
    // An event that the state has no row for sends nothing.
    EXPECT_TEXTS(press("hu"));
}

struct three_lines : line_fixture {
    three_lines() : line_fixture{3} {}
};

TEST_F(three_lines, a_gateway_rings_the_least_used_line_and_the_later_of_equals)
{
    start({"--gateway", "1"});
    // Lines found by probing are listed in reverse.
    for (const size_t index : {0u, 1u, 2u, 0u}) {
        // With all lines unused, index 0 counts as the latest and rings first. It then has one
        // call more than 1 and 2, which follow in turn; after that all are equal and 0 rings
        // again.
        far_call call = peer.invite({.body = audio_sdp{}.text()}, "999");
        EXPECT_TEXTS(take_ui(index), "T_OB_DTMF 0", "ci(100,)", "fw999");
        ui("hu", index);
        EXPECT_EQ(peer.ack(call).kind(), "503");
        take_ui(index);
    }
}

} // namespace
} // namespace gw::test
