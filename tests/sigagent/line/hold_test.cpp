/*
 * Puts a line through hold, call waiting, dispatch keys and conference, and compares three records
 * of what it did: the texts told to the user, the SIP messages at the far end and the requests to
 * the media channel. The suite names are aliases of one fixture, and start() comes first in each
 * test. Reading a record empties it, so the order of the takes decides what a later expectation
 * sees. press() throws away earlier texts and returns those of its own command, while ui() lets
 * them pile up.
 */
#include "tests/sigagent/line/line_fixture.h"

namespace gw::test {
namespace {

using hold = line_fixture;
using call_waiting = line_fixture;
using dispatch = line_fixture;
using conference = line_fixture;

const std::string talking_to_100_while_300_waits =
    state_message("CONNECTED", "number: 100\nname: \nduration: 0\npending: 300\n");

TEST_F(hold, the_key_holds_and_retrieves)
{
    start();
    connect_incoming();
    EXPECT_TEXTS(press(":hold"), "LED:ON", "display HOLDING", "ss");
    const sip_text held = peer.take("INVITE");
    EXPECT_TRUE(holds(held));
    peer.answer(held);

    // Time on hold counts towards the call: the 7 s run here come back as the 7 in the callstate
    // text.
    run_for(7s);
    EXPECT_TEXTS(press(":hold"), "ss", "callstate 100,,7", "SCRI", "LED:OFF");
    EXPECT_TRUE(contains(peer.take("INVITE").body(), "a=sendrecv"));
    // The INVITE that retrieves has been taken but not answered here, so the channel returns to
    // mode 1 and the line to connected on the key press alone.
    EXPECT_TEXTS(vox().take_requests(), "mode 0", "mode 1");
    EXPECT_EQ(state(), line_state::connected);
}

TEST_F(hold, by_the_far_end)
{
    start();
    far_call call = connect_incoming();
    reinvite(call, hold_sdp);
    EXPECT_TEXTS(take_ui(), "music", "held");
    reinvite(call, audio_sdp{}.text());
    EXPECT_TEXTS(take_ui(), "ss", "retrieved", "SCRI", "LED:OFF");
    EXPECT_EQ(vox().take_requests().back(), "mode 1");

    reinvite(call, hold_sdp);
    // The far end hangs up while it holds the call. No key is pressed afterwards, so the line has
    // to reach idle by itself within 31 s, just past the 30 s of busy tone.
    peer.request(call, "BYE");
    run_for(31s);
    EXPECT_EQ(state(), line_state::idle);
}

// The direction attribute of an answer's audio, or empty for none (which is sendrecv).
std::string direction_of(const sip_text& message)
{
    // The whole body is searched and the first match in this list wins, so the result is
    // meaningful only for a message with a single stream.
    for (const char* direction : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"}) {
        if (contains(message.body(), direction))
            return direction;
    }
    return {};
}

// What goes in session stands before the m= line and applies to the whole session; what goes in
// media stands behind it and applies to that stream. Either is empty or brings its own line end.
std::string directed_sdp(const std::string& session, const std::string& media)
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
           session + "m=audio 4000 RTP/AVP 0 8\r\n" + media;
}

// Phones hold by direction (RFC 3264 section 8.4), and each direction has its answer (section
// 6.1). A line's own attribute overrides the session's.
TEST_F(hold, by_direction_at_either_level)
{
    start();
    far_call call = connect_incoming();
    // The answer mirrors the offer: sendonly gets recvonly and the reverse. The call is held where
    // the far end stops receiving, which sendonly and inactive say and recvonly does not. With
    // sendonly for the session but sendrecv on the line, the latter counts, so the answer has no
    // direction and the call stays connected.
    const struct {
        std::string session;
        std::string media;
        std::string answered;
        bool holds;
    } cases[] = {
        {"", "a=sendonly\r\n", "a=recvonly", true},
        {"a=sendonly\r\n", "", "a=recvonly", true},
        {"", "a=inactive\r\n", "a=inactive", true},
        {"a=inactive\r\n", "", "a=inactive", true},
        {"a=sendrecv\r\n", "a=sendonly\r\n", "a=recvonly", true},
        {"a=sendonly\r\n", "a=sendrecv\r\n", "", false},
        {"", "a=recvonly\r\n", "a=sendonly", false},
        {"a=recvonly\r\n", "", "a=sendonly", false},
    };
    for (const auto& [session, media, answered, holds] : cases) {
        const sip_text answer = reinvite(call, directed_sdp(session, media));
        EXPECT_EQ(direction_of(answer), answered) << session << media;
        EXPECT_EQ(state(), holds ? line_state::held : line_state::connected) << session << media;
        EXPECT_EQ(vox().take_requests().back(), holds ? "mode 0" : "mode 1") << session << media;

        reinvite(call, audio_sdp{}.text());
        EXPECT_EQ(state(), line_state::connected);
        EXPECT_EQ(vox().take_requests().back(), "mode 1");
        take_ui();
    }
    ui("hu");

    // A call that arrives on hold is answered so, and its channel stays off.
    far_call on_hold = peer.invite({.body = directed_sdp("", "a=sendonly\r\n")});
    ui("hd");
    EXPECT_EQ(direction_of(peer.ack(on_hold)), "a=recvonly");
    EXPECT_EQ(vox().take_requests().back(), "mode 0");
}

// A source that we only hear, such as an announcement, refreshes its session with the "sendonly" of
// its answer, which changes nothing (RFC 3264 section 8.4). An inactive stream, or the hold address
// of old, still holds it.
TEST_F(hold, a_source_that_only_sends_holds_only_by_another_offer)
{
    start();
    const std::string sends_only = audio_sdp{.more = {"a=sendonly"}}.text();
    const struct {
        std::string offer;
        line_state state;
        bool told_held;
    } cases[] = {
        {sends_only, line_state::connected, false},
        {audio_sdp{.more = {"a=inactive"}}.text(), line_state::held, true},
        {audio_sdp{.address = "0.0.0.0", .more = {"a=sendonly"}}.text(), line_state::held, true},
    };
    for (const auto& [offer, held_state, told_held] : cases) {
        far_call call = peer.answer(dial("300"), {.body = sends_only});
        take_ui();
        reinvite(call, offer);
        EXPECT_EQ(state(), held_state) << offer;
        const texts told = take_ui();
        EXPECT_EQ(std::ranges::count(told, "held"), told_held ? 1 : 0) << offer;
        EXPECT_EQ(std::ranges::count(told, "music"), told_held ? 1 : 0) << offer;
        // The channel ends in mode 0 in all three cases, even where the state is connected, so
        // state and channel have to be checked apart.
        EXPECT_EQ(vox().take_requests().back(), "mode 0") << offer;
        ui("hu");
        peer.inbox.clear();
    }
}

// While we hold the call, an offer of the far end that repeats its answer to our hold, as a session
// refresh does, changes nothing (RFC 3264 section 8.4): it still sends us nothing, and we send it
// nothing. That answer may name the hold address of old ("c=0"). An offer to send takes the call
// back; one that stops receiving holds it from there too.
TEST_F(hold, ours_stands_through_an_offer_that_repeats_the_answer_to_it)
{
    start();
    const struct {
        std::string answer;
        std::string offer;
        line_state after;
    } cases[] = {
        {"a=recvonly", "a=recvonly", line_state::holding},
        {"a=inactive", "a=inactive", line_state::holding},
        {"a=recvonly", "a=sendrecv", line_state::connected},
        {"a=recvonly", "a=inactive", line_state::held},
        {"c=0", "c=0", line_state::holding},
        {"a=recvonly", "c=0", line_state::held},
    };
    for (const auto& [answer, offer, after] : cases) {
        far_call call = connect_incoming();
        ui(":hold");
        const auto sdp = [](int version, const std::string& what) {
            return what == "c=0" ? phone_sdp(version, "a=sendrecv", "0.0.0.0")
                                 : phone_sdp(version, what);
        };
        peer.answer(peer.take("INVITE"), {.body = sdp(2, answer)});
        take_ui();
        vox().take_requests();
        // A repeated description keeps its version and a changed one gets the next: recvonly after
        // recvonly sends 2 twice, inactive after recvonly sends 2 and then 3.
        reinvite(call, sdp(answer == offer ? 2 : 3, offer));
        EXPECT_EQ(state(), after) << answer << " then " << offer;
        const texts told = take_ui();
        EXPECT_EQ(told.empty(), after == line_state::holding) << answer << " then " << offer;
        EXPECT_EQ(std::ranges::count(told, "held"), after == line_state::held ? 1 : 0)
            << answer << " then " << offer;
        EXPECT_EQ(std::ranges::count(vox().take_requests(), "mode 1"),
                  after == line_state::connected ? 1 : 0)
            << answer << " then " << offer;
        peer.request(call, "BYE");
        ui("hu");
        peer.inbox.clear();
    }

    // So does a call that waits on hold after the user has hung up.
    far_call left = connect_incoming();
    ui(":hold");
    peer.answer(peer.take("INVITE"), {.body = phone_sdp(2, "a=recvonly")});
    ui("hu");
    vox().take_requests();
    reinvite(left, phone_sdp(2, "a=recvonly"));
    // The handset is down and the call waits in the background. An offer to send would ring the
    // line here, but a repeated recvonly must leave it idle.
    EXPECT_EQ(state(), line_state::idle);
    EXPECT_EQ(std::ranges::count(vox().take_requests(), "mode 1"), 0);
}

// The direction attributes of each media line of a message's SDP, in order.
std::vector<std::string> directions_by_line(const sip_text& message)
{
    constexpr std::string_view directions[] = {"a=sendrecv", "a=sendonly", "a=recvonly",
                                               "a=inactive"};
    std::vector<std::string> lines;
    const std::string sdp = message.body();
    std::string_view body = sdp;
    while (!body.empty()) {
        const std::string_view line = body.substr(0, body.find("\r\n"));
        // The last line may lack its CRLF. With 10 characters left, line.size() + 2 is 12, and
        // remove_prefix() beyond the end is undefined, hence the minimum.
        body.remove_prefix(std::min(body.size(), line.size() + 2));
        // Each m= line opens an entry, and directions are appended to the latest one. Those before
        // the first m= line belong to the session and are skipped. Two directions on one media
        // line run together, as in a=sendonlya=sendrecv, so a duplicate fails the comparison.
        if (line.starts_with("m="))
            lines.emplace_back();
        else if (!lines.empty() && std::ranges::count(directions, line) > 0)
            lines.back() += line;
    }
    return lines;
}

// Our hold and retrieve offers direct the line that carries the audio, and it alone: not a line
// that the answer refused, and not twice when the answer had a direction of its own.
TEST_F(hold, our_offers_direct_the_audio_line_once)
{
    start();
    // Entries follow the order of the media lines. In the first case the audio is the second line,
    // so the refused video keeps an empty entry. In the other two the answer already carried
    // recvonly or sendonly, which the hold offer has to replace or keep but not repeat.
    const struct {
        std::string offer;
        std::vector<std::string> held;
        std::vector<std::string> retrieved;
    } cases[] = {
        {"v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=video 4100 RTP/AVP 31\r\nm=audio 4000 RTP/AVP 0\r\n",
         {"", "a=sendonly"},
         {"", "a=sendrecv"}},
        {directed_sdp("", "a=sendonly\r\n"), {"a=sendonly"}, {"a=sendrecv"}},
        {directed_sdp("", "a=recvonly\r\n"), {"a=sendonly"}, {"a=sendrecv"}},
    };
    for (const auto& [offer, held, retrieved] : cases) {
        far_call call = peer.invite({.body = offer});
        ui("hd");
        peer.ack(call);
        press(":hold");
        const sip_text hold_offer = peer.take("INVITE");
        EXPECT_EQ(directions_by_line(hold_offer), held) << offer;
        peer.answer(hold_offer);
        press(":hold");
        const sip_text retrieve_offer = peer.take("INVITE");
        EXPECT_EQ(directions_by_line(retrieve_offer), retrieved) << offer;
        peer.answer(retrieve_offer);
        ui("hu");
        peer.inbox.clear();
        take_ui();
    }
}

TEST_F(hold, an_answer_on_hold_connects_when_it_is_retrieved)
{
    start();
    const std::string by_direction = directed_sdp("", "a=inactive\r\n");
    const std::pair<bool, std::string> answers[] = {
        {false, hold_sdp}, {true, hold_sdp}, {false, by_direction}, {true, by_direction}};
    for (const auto& [rings, held] : answers) {
        const sip_text invite = dial("100");
        peer.respond(invite, rings ? 180 : 100);
        far_call call = peer.answer(invite, {.body = held});
        // The answer is acknowledged at once although the user is not connected yet. The line
        // waits in a state that remembers whether the far end had been ringing.
        EXPECT_TEXTS(peer.take_kinds(), "ACK");
        EXPECT_EQ(state(),
                  rings ? line_state::held_on_remote_ringing : line_state::held_on_dialing);
        take_ui();
        vox().take_requests();

        // Port 4100 differs from the 4000 that audio_sdp has by default, so the set request shows
        // that the address of this offer is the one used.
        reinvite(call, audio_sdp{.port = 4100}.text());
        EXPECT_TEXTS(take_ui(), "ss", "callstate 100,,0", "SCRI", "LED:OFF", "CONNECTED");
        EXPECT_TEXTS(vox().take_requests(), "set ulaw/0 x0 to 127.0.0.1:4100", "mode 1");
        ui("hu");
        EXPECT_TEXTS(peer.take_kinds(), "BYE");
    }
}

TEST_F(hold, an_answer_on_hold_after_early_media_is_acknowledged)
{
    start();
    // Early media has already set up the channel, so here an answer on hold connects the line
    // instead of parking it as in the test before. The flag tells whether the channel ends in mode
    // 1, as it does for a recvonly answer, whose sender still listens, but not for sendonly or
    // inactive.
    const std::pair<std::string, bool> answers[] = {{hold_sdp, true},
                                                    {directed_sdp("", "a=inactive\r\n"), false},
                                                    {directed_sdp("", "a=sendonly\r\n"), false},
                                                    {directed_sdp("", "a=recvonly\r\n"), true}};
    for (const auto& [answer, sends] : answers) {
        const sip_text invite = dial("100");
        peer.respond(invite, 183, {.body = audio_sdp{}.text()});
        vox().take_requests();
        peer.answer(invite, {.body = answer});
        EXPECT_EQ(state(), line_state::connected);
        // Whether the channel is switched on again for the answer.
        EXPECT_EQ(vox().take_requests().back() == "mode 1", sends) << answer;
        ui("hu");
        EXPECT_TEXTS(peer.take_kinds(), "ACK", "BYE");
    }
}

TEST_F(hold, only_the_end_of_the_held_call_ends_holding)
{
    start({"--max-pending-call", "3"});
    far_call held = connect_incoming();
    // From here to the end of the test this name hides the fixture's start(). The clock has not
    // moved since the call connected, so this is also the start time in the call record below.
    const std::string start = now();
    press_and_accept(":hold");

    peer.cancel(add_waiting_call());
    EXPECT_EQ(state(), line_state::holding);
    far_call waiting = add_waiting_call();
    take_ui();

    peer.request(held, "BYE");
    EXPECT_TEXTS(take_ui(), "bz", "display CALL END", "CDR I 100 \"\" " + start + " 0");
    EXPECT_TEXTS(press("hf"), "ss", "callstate 300,,0", "SCRI", "LED:OFF");
    EXPECT_EQ(peer.ack(waiting).kind(), "200");

    // The first call's 30 s of busy tone do not reach into this one.
    run_for(31s);
    // Without further arguments the macro compares with an empty list, so this expects silence.
    EXPECT_TEXTS(take_ui());
}

TEST_F(hold, a_call_retrieved_by_the_far_end_rings_an_idle_line)
{
    start();
    far_call call = connect_incoming();
    press_and_accept(":hold");
    EXPECT_TEXTS(press("hu"), "ss", "idle", "SCRI 100 pending", "LED:ON");

    // The handset is down, so the call cannot simply resume: the line asks the user to pick up,
    // and lifting the handset connects it.
    reinvite(call, audio_sdp{}.text());
    EXPECT_TEXTS(take_ui(), "SCRI PICK UP TO RECONNECT 100", "lchold");
    EXPECT_TEXTS(press("hd"), "dial", "ss", "callstate 100,,0", "SCRI", "LED:OFF");
    EXPECT_TEXTS(vox().take_requests(), "mode 0", "mode 1");
    run_for(600ms);
    EXPECT_TEXTS(take_ui(), "tonef5");
}

TEST_F(hold, hanging_up_on_a_retrieved_call_sends_bye)
{
    start();
    far_call call = connect_incoming();
    press_and_accept(":hold");
    ui("hu");
    reinvite(call, audio_sdp{}.text());
    // The handset is already down. While a retrieved call asks to be picked up, hanging up again
    // refuses it.
    ui("hu");
    EXPECT_TEXTS(peer.take_kinds(), "BYE");
    expect_no_call_left();
}

TEST_F(hold, a_held_call_that_is_also_held_by_the_far_end_survives_the_next_call)
{
    start();
    far_call held = connect_incoming();
    press_and_accept(":hold");
    ui("hu");
    EXPECT_EQ(reinvite(held, hold_sdp).kind(), "200");

    connect_incoming("300");
    EXPECT_EQ(press("hu").at(1), "SCRI 100 pending");
    EXPECT_TEXTS(press_and_accept(":retrieve"), "dial", "ss", "callstate 100,,0", "SCRI",
                 "LED:OFF");
}

TEST_F(hold, a_refused_retrieve_ends_the_call)
{
    start();
    connect_incoming();
    const std::string start = now();
    press_and_accept(":hold");
    press(":hold");
    peer.respond(peer.take("INVITE"), 486);
    EXPECT_TEXTS(take_ui(), "display CALL END", "CDR I 100 \"\" " + start + " 0", "bz");
    // The 486 refuses only the INVITE within the call, so the call itself still has to be ended
    // with a BYE after the ACK.
    EXPECT_TEXTS(peer.take_kinds(), "ACK", "BYE");
    expect_no_call_left();
}

TEST_F(call_waiting, a_flash_swaps_between_two_calls)
{
    start();
    const far_call first = connect_incoming();
    far_call second = add_waiting_call();
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "callstate 100,,0", "SCRI 300 pending", "LED:ON");

    EXPECT_TEXTS(press("hf"), "ss", "callstate 300,,0", "SCRI 100 pending", "LED:ON");
    EXPECT_EQ(peer.ack(second).kind(), "200");
    const sip_text held = peer.take("INVITE");
    EXPECT_TRUE(holds(held));
    EXPECT_EQ(held.header("Call-ID"), first.call_id);
    peer.answer(held);

    EXPECT_TEXTS(press_and_accept("hf"), "ss", "callstate 100,,0", "SCRI 300 pending", "LED:ON");
}

TEST_F(call_waiting, a_caller_who_vanishes_does_not_wait_for_ever)
{
    start();
    connect_incoming();
    far_call waiting = add_waiting_call();
    // 181 s go just past the three minutes that a waiting caller may ring. The 408 ends that call
    // alone, and the one media session left belongs to the call with 100.
    run_for(181s);
    EXPECT_EQ(peer.ack(waiting).kind(), "408");
    EXPECT_EQ(take_ui().back(), "LED:OFF");
    EXPECT_EQ(vox().media_sessions(), 1u);
}

TEST_F(call_waiting, a_console_picks_calls_by_number_and_call_id)
{
    start({"--u2", "201", "--mul-num", "--pending-lbc", "--console-phone"});
    far_call first = peer.invite();
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "ci(#1100,)", "rg1 " + first.call_id);
    far_call second = peer.invite({.body = audio_sdp{}.text()}, "201", "300");
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "LINE2 INCOMING 300," + second.call_id,
                 "LINE1 INCOMING 100," + first.call_id);

    // The user picks the later of two callers by Call-ID. The newline behind it is not taken as
    // part of the ID.
    EXPECT_TEXTS(press("hd " + second.call_id + "\n"), "ss", "CONNECTED", "callstate 300,,0",
                 "LINEX NOPEND", "LINE1 INCOMING 100," + first.call_id,
                 "LINE2 USED 300," + second.call_id);
    EXPECT_EQ(peer.ack(second).kind(), "200");
    EXPECT_FALSE(peer.ack(first));

    EXPECT_TEXTS(press("hf1 " + first.call_id), "ss", "callstate 100,,0", "LINEX NOPEND",
                 "LINE2 PENDING 300," + second.call_id, "LINE1 USED 100," + first.call_id);
    EXPECT_EQ(peer.ack(first).kind(), "200");
    peer.answer(peer.take("INVITE"));

    // A key without a number behind it changes nothing.
    EXPECT_TEXTS(press("hf4"));
    EXPECT_EQ(line_get_user_name(line()), "100");
}

TEST_F(call_waiting, in_the_new_dialect_the_waiting_call_is_shown_on_a_line_of_its_own)
{
    start({"--newui"});
    connect_incoming();
    add_waiting_call();
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", talking_to_100_while_300_waits);
}

TEST_F(dispatch, key_1_answers_the_waiting_call_and_holds_it)
{
    start({"--dispatch"});
    connect_incoming();
    far_call waiting = add_waiting_call();
    press("DISPATCH 1");
    EXPECT_EQ(peer.ack(waiting).kind(), "200");

    // The waiting call is answered first and then held by an INVITE of its own, which gets 110 ms
    // to appear. The user goes on talking to 100.
    run_for(110ms);
    const sip_text held = peer.take("INVITE");
    EXPECT_TRUE(holds(held));
    EXPECT_EQ(held.header("Call-ID"), waiting.call_id);
    EXPECT_TEXTS(take_ui(), "callstate 100,,0", "SCRI 300 pending", "LED:ON");
}

TEST_F(dispatch, a_call_answered_on_hold_behind_stun_is_set_up_at_its_ack_and_stays_silent)
{
    start({"--dispatch"});
    agent->phone.stun_server = "stun.example";
    const far_call first = connect_incoming();
    far_call waiting = add_waiting_call();
    vox().take_requests();
    press("DISPATCH 1");
    EXPECT_EQ(peer.ack(waiting).kind(), "200");
    // The list is complete, so a mode request for the new channel would fail this test: it is set
    // up but not switched on.
    EXPECT_TEXTS(vox().take_requests(), "set ulaw/0 x0 to 127.0.0.1:4000");
}

TEST_F(dispatch, keys_2_to_5_reject_show_drop_and_hold)
{
    start({"--dispatch"});
    const far_call first = connect_incoming();
    far_call waiting = add_waiting_call("300");
    EXPECT_TEXTS(press("DISPATCH 3"), "callstate 100,,0", "SCRI 300 pending", "LED:ON");
    ui("DISPATCH 2");
    EXPECT_EQ(peer.ack(waiting).kind(), "486");

    waiting = add_waiting_call("400");
    EXPECT_TEXTS(press("DISPATCH 4"), "callstate 400,,0", "SCRI", "LED:OFF");
    EXPECT_EQ(peer.take("BYE").header("Call-ID"), first.call_id);
    EXPECT_EQ(peer.ack(waiting).kind(), "200");

    waiting = add_waiting_call("500");
    EXPECT_TEXTS(press("DISPATCH 5"), "callstate 500,,0", "SCRI 400 pending", "LED:ON");
    EXPECT_TRUE(holds(peer.take("INVITE")));
    EXPECT_EQ(peer.ack(waiting).kind(), "200");

    // With nobody waiting, the line is left without a call.
    EXPECT_TEXTS(press("DISPATCH 4"), "bz", "display CALL END");
    EXPECT_EQ(state(), line_state::call_end);
    // The one call left is 400, which key 5 put on hold. 300 was rejected, and 100 and 500 were
    // dropped by key 4, which does not retrieve a held call by itself.
    EXPECT_EQ(line().pending_calls.size(), 1u);
}

TEST_F(dispatch, key_3_in_the_new_dialect_shows_the_waiting_call_on_a_line_of_its_own)
{
    start({"--newui", "--dispatch"});
    connect_incoming();
    add_waiting_call();
    EXPECT_TEXTS(take_ui(), "T_OB_DTMF 0", "PEND-1300");
    EXPECT_TEXTS(press("DISPATCH 3"), talking_to_100_while_300_waits);
}

TEST_F(dispatch, the_keys_need_the_option)
{
    start();
    connect_incoming();
    add_waiting_call();
    EXPECT_TEXTS(press("DISPATCH 4"));
    EXPECT_TEXTS(peer.take_kinds());
}

TEST_F(conference, joins_a_held_call_but_not_a_waiting_one)
{
    start();
    connect_incoming();
    const std::string start = now();
    far_call second = add_waiting_call();
    // The caller has not been answered yet, so there is no second party to join.
    EXPECT_TEXTS(press(":conf"));

    ui("hf");
    peer.ack(second);
    peer.answer(peer.take("INVITE"));
    vox().take_requests();
    EXPECT_TEXTS(press_and_accept(":conf"), "CONF(300,100)");
    EXPECT_TEXTS(vox().take_requests(), "mode 0", "mode 2", "mode 0", "mode 2");

    EXPECT_TEXTS(press("hu"), "CDR I 300 \"\" " + start + " 0", "idle", "SCRI", "LED:OFF",
                 "CDR I 100 \"\" " + start + " 0");
    EXPECT_TEXTS(peer.take_kinds(), "BYE", "BYE");
    expect_no_call_left();
}

TEST_F(conference, goes_on_as_a_call_with_whoever_stays)
{
    start();
    for (const bool current_leaves : {true, false}) {
        auto [held, current] = connect_two();
        press_and_accept(":conf");
        // 100 is held and 300 is current when they are joined. If 300 leaves, the line goes on
        // with 100 as a plain call and the BYE at hang-up goes to 100; if 100 leaves, it is the
        // other way round.
        peer.request(current_leaves ? current : held, "BYE");
        EXPECT_EQ(take_ui().back(), current_leaves ? "callstate 100,,0" : "callstate 300,,0");
        EXPECT_EQ(state(), line_state::connected);

        ui("hu");
        EXPECT_EQ(peer.take("BYE").header("Call-ID"), (current_leaves ? held : current).call_id);
        expect_no_call_left();
    }
}

} // namespace
} // namespace gw::test
