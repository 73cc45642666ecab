// Changing a call that stands, from either side: hold, new media, and T.38.
#include "sigagent/ua/media.h"
#include "tests/sigagent/calls/fixture.h"

namespace gw::test {
namespace {

class reinvite : public call_test {
protected:
    // A call that the far end has let us hold with `key`, and the gateway's requests taken.
    far_call held_with(std::string_view key)
    {
        far_call held = connect_incoming();
        ui(key);
        peer.answer(peer.take("INVITE"));
        vox().take_requests();
        return held;
    }

    // The port of the current call's channel.
    uint16_t local_port()
    {
        const channel_info* channel =
            line().cur_call ? sigagent::call_get_channel_info(*line().cur_call) : nullptr;
        return channel && channel->local_rtp ? port_of(*channel->local_rtp) : 0;
    }
};

const std::string moved = audio_sdp{.port = 4300, .payloads = "8"}.text();
constexpr char set_moved[] = "set alaw/8 x0 to 127.0.0.1:4300";

TEST_F(reinvite, the_channel_follows_a_new_offer_and_the_dialog_a_new_contact)
{
    start();
    far_call call = connect_incoming();
    sip_peer& elsewhere = add_peer();
    elsewhere.new_call(); // so that its branches differ from the first peer's
    elsewhere.request(call, "INVITE", {.body = moved});
    EXPECT_THAT(elsewhere.ack(call).body(), HasSubstr("m=audio 6000 RTP/AVP 8\r\n"));
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", set_moved, "mode 1"));

    elsewhere.send(call.invite.raw); // a repeat
    EXPECT_THAT(vox().take_requests(), IsEmpty());
    ui("hu");
    EXPECT_TRUE(elsewhere.take("BYE"));
}

// RFC 3264, 8.3.2: a number keeps its format for the whole session.
TEST_F(reinvite, telephone_events_keep_their_number_in_every_answer)
{
    start({"--obddtmf", "1"});
    const std::string wide_band = "a=rtpmap:99 telephone-event/48000";
    far_call call =
        peer.invite({.body = audio_sdp{.payloads = "0 99 101",
                                       .more = {wide_band, "a=rtpmap:101 telephone-event/8000"}}
                                 .text()});
    ui("hd");
    EXPECT_THAT(peer.ack(call).body(), HasSubstr("a=rtpmap:101 telephone-event/8000\r\n"));

    const sip_text again =
        ask(call, "INVITE", {.body = audio_sdp{.payloads = "0 99", .more = {wide_band}}.text()});
    EXPECT_THAT(again.body(), AllOf(HasSubstr("m=audio 6000 RTP/AVP 0 101\r\n"),
                                    HasSubstr("a=rtpmap:101 telephone-event/8000\r\n")));
    vox().take_requests();
    ui("5");
    EXPECT_THAT(vox().take_requests(), IsEmpty()) << "the peer no longer takes events";

    ask(call, "INVITE",
        {.body =
             audio_sdp{.payloads = "0 101", .more = {"a=rtpmap:101 telephone-event/8000"}}.text()});
    vox().take_requests();
    ui("5");
    EXPECT_THAT(vox().take_requests(), ElementsAre("dtmf 101 5"));
}

TEST_F(reinvite, the_far_end_may_return_from_hold_at_another_port)
{
    start();
    far_call call = connect_incoming();
    EXPECT_EQ(ask(call, "INVITE", {.body = hold_sdp}).kind(), "200");
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0"));
    ask(call, "INVITE", {.body = offer});
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 1"));

    ask(call, "INVITE", {.body = hold_sdp});
    ask(call, "INVITE", {.body = moved});
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", set_moved, "mode 1"));
}

// A B2BUA that plays its music on hold, or a phone that opens a new socket, answers our hold or our
// retrieve from another port, and the channel goes there (RFC 3264 section 8.3.1). Whether it has
// moved is a question of where the channel sends, not of the SDP that we have last stored.
TEST_F(reinvite, the_channel_follows_the_answers_to_our_hold_and_retrieve)
{
    start();
    far_call call = connect_incoming();
    const auto answer_at = [&](int port, const char* direction) {
        peer.answer(peer.take("INVITE"),
                    {.body = audio_sdp{.port = port, .payloads = "8", .more = {direction}}.text()});
    };
    // An answer with the hold address of old names no place, and the channel keeps its own.
    ui(":hold");
    peer.answer(peer.take("INVITE"), {.body = hold_sdp});
    ask(call, "INVITE", {.body = offer});
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", "mode 1"));
    EXPECT_EQ(vox().sends_to(6000), "127.0.0.1:4000");

    ui(":hold");
    answer_at(4300, "a=recvonly");
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", set_moved));
    ask(call, "INVITE", {.body = moved}); // the far end takes the call back where it answered
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 1"));

    ui(":hold");
    answer_at(4300, "a=recvonly");
    ui(":hold");
    answer_at(4500, "a=sendrecv");
    EXPECT_THAT(vox().take_requests(),
                ElementsAre("mode 0", "mode 1", "set alaw/8 x0 to 127.0.0.1:4500"));
}

TEST_F(reinvite, a_call_answered_on_hold_gets_the_address_of_its_retrieval_and_one_ack)
{
    start();
    far_call call = peer.answer(dial(), {.body = hold_sdp});
    EXPECT_THAT(peer.take_kinds(), ElementsAre("ACK"));
    ask(call, "INVITE", {.body = moved});
    EXPECT_THAT(vox().take_requests(), ElementsAre("open 127.0.0.1", set_moved, "mode 1"));
    EXPECT_THAT(peer.take_kinds(), IsEmpty());
}

TEST_F(reinvite, without_an_offer_the_answer_comes_in_the_ack_unless_it_tests_the_link)
{
    start();
    far_call call = connect_incoming();
    peer.request(call, "INVITE");
    EXPECT_THAT(peer.ack(call, {.body = moved}).body(), HasSubstr("m=audio"));
    EXPECT_THAT(vox().take_requests(), ElementsAre(set_moved, "mode 1"));

    agent->settings.gi_link_test = true;
    const sip_text alive = ask(call, "INVITE");
    EXPECT_EQ(alive.kind(), "200");
    EXPECT_EQ(alive.body(), "");
}

TEST_F(reinvite, an_offer_that_we_cannot_take_is_refused_in_the_dialog_and_ends_the_call)
{
    start();
    const std::pair<std::string, const char*> cases[] = {{"garbage", "400"}, {fax_sdp, "606"}};
    for (const auto& [body, status] : cases) {
        far_call call = connect_incoming();
        const sip_text refusal = ask(call, "INVITE", {.body = body});
        EXPECT_EQ(refusal.kind(), status);
        EXPECT_EQ(refusal.header("To"), call.remote);
        EXPECT_TRUE(peer.take("BYE"));
        ui("hu");
    }
}

// An answer in the ACK with the hold address of old names no place for our audio (RFC 3264 section
// 8.4): the channel keeps where it sends, and sends nothing. One that names a new place, as from a
// controller that joins the call to other media by an offer-less re-INVITE (RFC 3725), is followed
// there and heard.
TEST_F(reinvite, an_answer_in_the_ack_that_names_no_place_leaves_the_channel_where_it_sends)
{
    start();
    const struct {
        std::string address;
        int port;
        const char* sends_to;
        bool sends;
    } cases[] = {
        {"0.0.0.0", 4000, "127.0.0.1:4000", false},
        {"127.0.0.1", 4300, "127.0.0.1:4300", true},
    };
    for (const auto& [address, port, sends_to, sends] : cases) {
        far_call call = connect_incoming();
        const uint16_t ours = local_port();
        peer.request(call, "INVITE");
        peer.ack(call, {.body = phone_sdp(2, "a=sendrecv", address, port)});
        EXPECT_EQ(vox().sends_to(ours), sends_to) << address << ' ' << port;
        EXPECT_EQ(vox().sends(ours), sends) << address << ' ' << port;
        ui("hu");
        peer.respond(peer.take("BYE"), 200);
    }
}

// A call that starts with the hold address, offered to us or answered to our offer, sends nowhere
// until the far end names its place. Mode 5 takes such an answer for an answer.
TEST_F(reinvite, a_call_that_starts_on_the_hold_address_sends_nothing_until_taken_back)
{
    start({"--mode", "5"});
    const auto taken_back = [&](far_call& call) {
        const uint16_t ours = local_port();
        EXPECT_EQ(vox().sends(ours), false);
        ask(call, "INVITE", {.body = phone_sdp(2, "a=sendrecv", "127.0.0.1", 4300)});
        EXPECT_EQ(vox().sends_to(ours), "127.0.0.1:4300");
        EXPECT_EQ(vox().sends(ours), true);
        ui("hu");
        peer.respond(peer.take("BYE"), 200);
    };
    far_call incoming = peer.invite({.body = phone_sdp(1, "a=sendrecv", "0.0.0.0")});
    ui("hd");
    peer.ack(incoming);
    EXPECT_EQ(line().state, line_state::connected);
    taken_back(incoming);

    far_call outgoing = peer.answer(dial("300"), {.body = phone_sdp(1, "a=sendrecv", "0.0.0.0")});
    EXPECT_EQ(line().state, line_state::connected);
    taken_back(outgoing);
}

TEST_F(reinvite, a_held_call_comes_back_only_to_a_line_that_is_free_for_it)
{
    start();
    far_call held = held_with(":transfer");
    EXPECT_EQ(ask(held, "INVITE", {.body = offer}).kind(), "200");
    EXPECT_EQ(line().state, line_state::ct_dial);
    EXPECT_EQ(line().pending_calls.size(), 1U);

    ui("hu");
    far_call other = connect_outgoing("300");
    EXPECT_EQ(ask(held, "INVITE", {.body = offer}).kind(), "403");

    ask(other, "BYE");
    vox().take_requests();
    EXPECT_EQ(ask(held, "INVITE", {.body = offer}).kind(), "200");
    EXPECT_EQ(line().state, line_state::connected);
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 1"));
}

TEST_F(reinvite, a_waiting_call_keeps_the_answer_that_its_ack_brings)
{
    start();
    far_call held = held_with(":transfer");
    peer.request(held, "INVITE");
    EXPECT_THAT(peer.ack(held, {.body = moved}).body(), HasSubstr("m=audio"));
    EXPECT_EQ(line().state, line_state::ct_dial);
    // No other message brings the far end's new address, and the call would come back silent.
    EXPECT_THAT(vox().take_requests(), ElementsAre(set_moved));
}

TEST_F(reinvite, a_held_call_that_comes_back_to_dial_tone_is_connected_and_followed)
{
    start();
    far_call call = held_with("hf");
    EXPECT_EQ(ask(call, "INVITE", {.body = moved}).kind(), "200");
    EXPECT_EQ(line().state, line_state::connected);
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 1", "mode 0", set_moved, "mode 1"));
}

TEST_F(reinvite, each_ack_has_the_cseq_of_its_own_invite)
{
    start();
    connect_incoming();
    ui(":hold");
    const sip_text hold = peer.take("INVITE");
    ui(":hold");
    const sip_text retrieve = peer.take("INVITE");
    EXPECT_THAT(retrieve.body(), HasSubstr("a=sendrecv"));
    ui("INFO PTT=1");
    for (const sip_text& invite : {hold, retrieve}) {
        peer.answer(invite);
        EXPECT_EQ(peer.take("ACK").cseq(), invite.cseq());
    }
    EXPECT_FALSE(peer.take("BYE"));
    EXPECT_EQ(line().state, line_state::connected);
}

TEST_F(reinvite, an_answer_after_our_bye_is_still_acknowledged)
{
    start({"--t38"});
    connect_incoming();
    ui("ced");
    const sip_text invite = peer.take("INVITE");
    peer.respond(invite, 100);
    ui("hu");
    peer.answer(invite);
    EXPECT_THAT(peer.take_kinds(), ElementsAre("BYE", "ACK"));
}

TEST_F(reinvite, a_refusal_ends_the_call_at_both_ends_even_while_the_far_end_holds_it)
{
    start({"--t38"});
    far_call call = connect_incoming();
    ui("ced");
    const sip_text invite = peer.take("INVITE");
    ask(call, "INVITE", {.body = hold_sdp});
    peer.respond(invite, 500);
    EXPECT_THAT(peer.take_kinds(), ElementsAre("ACK", "BYE"));
    EXPECT_EQ(line().state, line_state::call_end);
}

TEST_F(reinvite, a_fax_offer_moves_the_call_to_a_fresh_channel_whose_port_the_answer_names)
{
    start({"--t38"});
    far_call call = connect_incoming();
    EXPECT_THAT(ask(call, "INVITE", {.body = fax_sdp}).body(), HasSubstr("m=image 6002 udptl t38"));
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", "end", "open 127.0.0.1",
                                                   "set t38fax/0 x0 to 127.0.0.1:4400", "mode 1"));
    EXPECT_THAT(take_ui(), Contains("T38"));

    vox().refuses = vox_message::set_channel_info;
    EXPECT_EQ(ask(call, "INVITE", {.body = fax_sdp}).kind(), "403");
    EXPECT_EQ(line().state, line_state::call_end);
}

TEST_F(reinvite, a_call_may_start_as_a_fax)
{
    start({"--t38"});
    far_call call = peer.invite({.body = fax_sdp});
    ui("hd");
    EXPECT_THAT(peer.ack(call).body(), HasSubstr("m=image 6000 udptl t38"));
    EXPECT_THAT(vox().take_requests(), Contains("set t38fax/0 x0 to 127.0.0.1:4400"));
}

// A fax answer keeps every offered line in its place, each that it refuses at port 0 with one of
// its formats (RFC 3264 section 6).
TEST_F(reinvite, a_fax_answer_refuses_the_other_lines_in_their_places)
{
    start({"--t38"});
    const std::string head =
        "v=0\r\no=peer 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const auto media_of = [](const sip_text& answer) {
        const std::string sdp = answer.body();
        return sdp.substr(std::min(sdp.find("m="), sdp.size()));
    };
    const struct {
        std::string offered;
        std::string answered;
    } first_offers[] = {
        {"m=audio 4000 RTP/AVP 0 8\r\nm=image 4400 udptl t38\r\n",
         "m=audio 0 RTP/AVP 0\r\nm=image 6000 udptl t38\r\n"},
        {"m=image 4400 udptl t38\r\nm=audio 4000 RTP/AVP 8\r\nm=video 4002 RTP/AVP 31\r\n",
         "m=image 6002 udptl t38\r\nm=audio 0 RTP/AVP 8\r\nm=video 0 RTP/AVP 31\r\n"},
    };
    for (const auto& [offered, answered] : first_offers) {
        far_call call = peer.invite({.body = head + offered});
        ui("hd");
        EXPECT_EQ(media_of(peer.ack(call)), answered) << offered;
        EXPECT_THAT(vox().take_requests(), Contains("set t38fax/0 x0 to 127.0.0.1:4400"));
        peer.request(call, "BYE");
        ui("hu");
    }

    // A phone that turns to fax puts its audio line out of use.
    far_call call = connect_incoming();
    const sip_text fax =
        ask(call, "INVITE", {.body = head + "m=audio 0 RTP/AVP 0\r\nm=image 4400 udptl t38\r\n"});
    EXPECT_EQ(media_of(fax), "m=audio 0 RTP/AVP 0\r\nm=image 6006 udptl t38\r\n");
    EXPECT_THAT(vox().take_requests(), Contains("set t38fax/0 x0 to 127.0.0.1:4400"));
    EXPECT_THAT(take_ui(), Contains("T38"));

    // And back to speech: an image line at port 0 asks for no fax (RFC 3264 section 8.2).
    const sip_text speech =
        ask(call, "INVITE", {.body = head + "m=audio 4000 RTP/AVP 0\r\nm=image 0 udptl t38\r\n"});
    EXPECT_EQ(media_of(speech),
              "m=audio 6006 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\nm=image 0 udptl t38\r\n");
    EXPECT_THAT(vox().take_requests(), Contains("set ulaw/0 x0 to 127.0.0.1:4000"));
}

TEST_F(reinvite, our_fax_offer_switches_when_taken_and_leaves_the_audio_when_not)
{
    start({"--t38"});
    connect_outgoing();
    ui("ced");
    peer.respond(peer.take("INVITE"), 488);
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", "mode 1"));
    ui(":hold");
    const sip_text hold = peer.take("INVITE");
    EXPECT_THAT(hold.body(), HasSubstr("m=audio"));
    peer.answer(hold);
    ui(":hold");
    peer.answer(peer.take("INVITE"));
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", "mode 1"));

    ui("ced");
    const sip_text fax = peer.take("INVITE");
    EXPECT_THAT(fax.body(), HasSubstr("m=image 6000 udptl t38"));
    peer.answer(fax, {.body = fax_sdp});
    EXPECT_THAT(vox().take_requests(),
                ElementsAre("mode 0", "set t38fax/0 x0 to 127.0.0.1:4400", "mode 1"));
}

TEST_F(reinvite, a_fax_that_the_channel_cannot_take_leaves_the_call_without_media)
{
    start({"--t38"});
    connect_outgoing();
    ui("ced");
    vox().refuses = vox_message::set_channel_info;
    peer.answer(peer.take("INVITE"), {.body = fax_sdp});
    EXPECT_THAT(vox().take_requests(), ElementsAre("mode 0", "end"));
    EXPECT_THAT(peer.take_kinds(), ElementsAre("ACK"));
}

} // namespace
} // namespace gw::test
