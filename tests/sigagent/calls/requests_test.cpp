// The requests other than INVITE: DTMF and INFO, transfer, messages, and those of no call.
#include "sigagent/ua/rfc2833.h"
#include "sigagent/ua/sipmsg.h"
#include "tests/sigagent/calls/fixture.h"

namespace gw::test {
namespace {

using namespace std::string_literals;

class requests : public call_test {
protected:
    // Leaves the REFER of a blind transfer unanswered.
    sip_text start_blind_transfer()
    {
        ui(":transfer");
        peer.answer(peer.take("INVITE"));
        ui("300");
        ui("hu");
        return peer.take("REFER");
    }

    texts told_by_summary(const std::string& body, const std::string& to = "200")
    {
        const sip_text response = ask_outside(
            "NOTIFY",
            {{"Event: message-summary", "Content-Type: application/simple-message-summary"}, body},
            to);
        EXPECT_THAT(response.header("Date"), EndsWith(" GMT"));
        return take_ui();
    }
};

sip_extras typed(const char* type, std::string body)
{
    return {{"Content-Type: "s + type}, std::move(body)};
}

TEST(rfc2833, an_event_is_five_packets_of_which_three_end_it)
{
    auto event = sigagent::rfc2833_create_event('#').value();
    texts packets;
    for (std::string payload; sigagent::rfc2833_fill_buffer(event, payload) > 0;)
        packets.push_back(to_hex(payload));
    EXPECT_THAT(packets, ElementsAre("0b0700a0", "0b070140", "0b8701e0", "0b8701e0", "0b8701e0"));
    EXPECT_FALSE(sigagent::rfc2833_create_event('A'));
}

TEST_F(requests, a_digit_travels_by_the_chosen_method)
{
    struct {
        const char* method;
        texts to_vox;
        std::string type;
        std::string body;
    } const cases[] = {
        {"0", {}, "", ""},
        {"1", {"dtmf 97 0"}, "", ""},
        {"2", {}, "application/dtmf-relay", "Signal=0\r\nDuration=160\r\n"},
        {"3", {}, "audio/telephone-event", "\x00\x07\x00\xa0"s},
    };
    const std::string with_events =
        audio_sdp{.payloads = "0 97", .more = {"a=rtpmap:97 telephone-event/8000"}}.text();
    for (const auto& expected : cases) {
        start({"--obddtmf", expected.method, "--dtmf", "97"});
        peer.answer(dial(), {.body = with_events});
        vox().take_requests();
        ui("1A");
        ui("02");
        EXPECT_EQ(vox().take_requests(), expected.to_vox) << expected.method;
        const sip_text info = peer.take("INFO");
        EXPECT_EQ(info.header("Content-Type"), expected.type);
        EXPECT_EQ(info.body(), expected.body);
        EXPECT_EQ(leading_uint(info.header("Content-Length")), expected.body.size());
        EXPECT_FALSE(peer.take("INFO"));
    }
}

TEST_F(requests, a_peer_that_accepts_dtmf_relay_gets_it_whatever_the_setting)
{
    start({"--obddtmf", "1"});
    peer.answer(dial(), {{"Accept: application/sdp, Application/DTMF-Relay"}, offer});
    ui("5");
    EXPECT_THAT(peer.take("INFO").body(), StartsWith("Signal=5"));
}

TEST_F(requests, an_info_reaches_the_line_as_one_harmless_text)
{
    start();
    far_call call = connect_incoming();
    constexpr char relay[] = "application/dtmf-relay";
    constexpr char event[] = "audio/telephone-event";
    const std::pair<sip_extras, texts> cases[] = {
        {typed(relay, "Signal= 5\r\nDuration=160\r\n"), {"DTMF 5"}},
        {typed(relay, "Duration=160\r\n  signal=#\r\n"), {"DTMF #"}},
        {typed(relay, "Duration=160\r\nSignal=5"), {}},
        {typed(relay, "Signal=\r\nPTT=1\r\nSignal=2\r\n"), {"PTT 1"}},
        {typed(relay, "PTT=0\nhu\n"), {"PTT 0"}},
        {typed(relay, "calling-number: 12345\r\n"), {"SCRI 12345 pending"}},
        {typed(relay, "stop CallWaitingTone"), {"SCRI"}},
        {typed(event, "\x07\x07\x00\xa0"s), {"DTMF 7"}},
        {typed(event, "\x00\x07\x00\xa0"s), {"DTMF 0"}},
        {typed(event, "\x0a\x87\x01\xe0"s), {"DTMF *"}},
        {typed(event, "\x20\x07\x00\xa0"s), {}},
        {{}, {}},
    };
    for (const auto& [info, told] : cases) {
        EXPECT_EQ(ask(call, "INFO", info).kind(), "200");
        EXPECT_EQ(take_ui(), told) << to_hex(info.body);
    }
}

TEST_F(requests, those_of_no_call_and_no_number_are_refused)
{
    start();
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"BYE", "200", "481"},     {"CANCEL", "200", "481"},  {"INFO", "200", "481"},
        {"REFER", "200", "400"},   {"MESSAGE", "200", "400"}, {"OPTIONS", "999", "404"},
        {"OPTIONS", "200", "200"}, {"REGISTER", "999", "200"}};
    for (const auto& [method, to, status] : cases)
        EXPECT_EQ(ask_outside(method, {}, to).kind(), status) << method;

    const sip_text options = ask_outside("OPTIONS");
    EXPECT_THAT(options.header("Contact"), StartsWith("<sip:200@"));
    EXPECT_THAT(options.raw, HasSubstr("SUBSCRIBE"));
    agent->settings.gi_pmode = sigagent::provisioning::clear_bindings;
    EXPECT_EQ(ask_outside("BYE").kind(), "200");
}

TEST_F(requests, those_that_are_not_served_are_answered_with_the_reason)
{
    start();
    constexpr auto bad_event = "SIP/2.0 489 Bad Event";
    constexpr auto not_allowed = "SIP/2.0 405 Method Not Allowed";
    constexpr auto not_implemented = "SIP/2.0 501 Not Implemented";
    const std::tuple<const char*, sip_extras, const char*> cases[] = {
        {"SUBSCRIBE", {{"Event: presence"}}, bad_event},
        {"SUBSCRIBE", {{"Event: message-summary"}}, bad_event},
        {"NOTIFY", {{"Event: presence"}}, bad_event},
        {"NOTIFY", {}, bad_event},
        {"PUBLISH", {{"Event: presence"}}, not_allowed},
        {"UPDATE", {}, not_allowed},
        {"PRACK", {}, not_allowed},
        {"FROBNICATE", {}, not_implemented},
        {"publish", {}, not_implemented}, // a method is case-sensitive
    };
    for (const auto& [method, extras, status_line] : cases) {
        const sip_text response = ask_outside(method, extras);
        EXPECT_EQ(response.start_line(), status_line) << method;
        EXPECT_FALSE(response.tag("To").empty()) << method;
        EXPECT_EQ(response.header("Allow"),
                  status_line == not_allowed ? sigagent::allowed_methods : "")
            << method;
    }
    EXPECT_THAT(take_ui(), IsEmpty());

    // Refusing an UPDATE leaves its call as it was.
    far_call call = connect_incoming();
    EXPECT_EQ(ask(call, "UPDATE", {.body = offer}).kind(), "405");
    EXPECT_EQ(line().state, line_state::connected);
    EXPECT_THAT(peer.take_kinds(), IsEmpty());
}

TEST_F(requests, a_tag_without_a_value_matches_no_call)
{
    start();
    far_call call = connect_incoming();
    call.local = "<sip:100@x>;tag";
    EXPECT_NE(ask(call, "BYE").kind(), "200");
    ask(call, "INVITE", {.body = offer});
    EXPECT_EQ(line().state, line_state::connected);
}

TEST_F(requests, a_message_keeps_its_line_ends_and_no_other_control_character)
{
    start();
    sip_extras message = typed("text/plain", "one\r\ntwo\x1b");
    EXPECT_EQ(ask_outside("MESSAGE", message, "200", "1%0A0").kind(), "200");
    EXPECT_THAT(take_ui(), ElementsAre("MSG 10 0 one\r\ntwo"));

    start({"--mul-num", "--u2", "222"});
    message = {{"Content-Type: text/plain", "Message-ID: 7"}, std::string(1500, 'x')};
    ask_outside("MESSAGE", message, "222");
    EXPECT_THAT(take_ui(), ElementsAre(AllOf(StartsWith("MSG#2 100 7 xx"), testing::SizeIs(1023))));
}

TEST_F(requests, waiting_messages_are_shown)
{
    start({"--mwi", "1"});
    const std::pair<const char*, texts> cases[] = {
        {"Messages-Waiting: yes\r\nVoice-Message: 3/10 (0/0)\r\n", {"MWI3"}},
        {"\r\nmessages-waiting: YES\r\nVoice-Message: 3/10", {"MWI1"}},
        {"Messages-Waiting: no\r\n", {"MWI"}},
        {"Messages-Waiting: yes\nVoicemail: 0/2\n", {"MWI"}},
        {"Messages-Waiting: yes\r\nVoice-Message: 3\r\n", {}},
        {"Message-Account: sip:200@x\r\n", {}},
    };
    for (const auto& [body, told] : cases)
        EXPECT_EQ(told_by_summary(body), told) << body;

    start_with_accounts({0, 3}, {"--mul-svr"});
    EXPECT_THAT(told_by_summary("Messages-Waiting: yes\r\n", "203"), ElementsAre("LINE2 MWI1"));
    EXPECT_THAT(told_by_summary("Voice-Message: 3/10\r\n"), IsEmpty()); // counts need the setting
}

TEST_F(requests, the_notify_of_a_transfer_may_name_its_refer)
{
    start();
    far_call call = connect_incoming();
    peer.respond(start_blind_transfer(), 202);
    for (const int status : {100, 200}) {
        EXPECT_FALSE(peer.take("BYE"));
        const sip_extras notify{{"Event: refer;id=7", "Content-Type: message/sipfrag"},
                                format("SIP/2.0 %d Whatever\r\n", status)};
        EXPECT_EQ(ask(call, "NOTIFY", notify).kind(), "200");
    }
    EXPECT_TRUE(peer.take("BYE"));
}

TEST_F(requests, a_refer_that_is_redirected_or_never_answered_gives_the_call_back)
{
    start();
    connect_incoming();
    for (const bool redirected : {true, false}) {
        const sip_text refer = start_blind_transfer();
        if (redirected)
            peer.respond(refer, 302);
        run_for(33s);
        ASSERT_EQ(line().state, line_state::local_ringing);
        peer.inbox.clear();
        ui("hd");
        peer.answer(peer.take("INVITE"));
    }
}

TEST_F(requests, an_attended_transfer_escapes_its_replaces_once)
{
    start();
    far_call first = connect_incoming();
    ui(":transfer");
    peer.answer(peer.take("INVITE"));
    ui("300");
    run_for(2100ms);
    peer.answer(peer.take("INVITE"));
    ui("hu");
    const sip_text refer = peer.take("REFER");
    EXPECT_THAT(refer.header("Refer-To"),
                AllOf(StartsWith("<sip:300@" + peer.address() + "?Replaces="),
                      HasSubstr("%3Bto-tag%3Dfar%3Bfrom-tag%3D"), Not(HasSubstr("%25"))));
    ask(first, "BYE");
}

TEST_F(requests, a_refer_is_taken_only_for_the_current_call_and_with_a_target)
{
    start();
    far_call call = connect_incoming();
    EXPECT_EQ(ask(call, "REFER").kind(), "400");
    vox().refuses = vox_message::open_channel;
    EXPECT_EQ(ask(call, "REFER", {{"Refer-To: <sip:300>"}}).kind(), "400");
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", "mode 1"));
    ui(":hold");
    EXPECT_EQ(ask(call, "REFER", {{"Refer-To: <sip:300>"}}).kind(), "400");
}

TEST_F(requests, a_received_refer_keeps_its_replaces_through_a_challenge)
{
    start();
    far_call call = connect_incoming();
    const std::string target =
        "Refer-To: <sip:300@" + peer.address() + "?Replaces=abc%3Bto-tag%3D1>";
    EXPECT_EQ(ask(call, "REFER", {{target}}).kind(), "202");
    peer.respond(peer.take("INVITE"), 407, proxy_challenge);
    const sip_text invite = peer.take("INVITE");
    EXPECT_EQ(invite.header("Replaces"), "abc;to-tag=1");
    peer.inbox.clear();

    // The call that is being transferred still answers for itself.
    EXPECT_EQ(ask(call, "INVITE", {.body = hold_sdp}).kind(), "200");
    EXPECT_EQ(ask(call, "INFO").kind(), "200");
    peer.answer(invite);
    EXPECT_THAT(peer.take_kinds(), testing::UnorderedElementsAre("ACK", "NOTIFY"));
}

} // namespace
} // namespace gw::test
