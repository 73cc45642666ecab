/*
 * Checks how SDP offers and answers turn into requests to the audio gateway, and how the client of
 * that gateway behaves. The tests drive a line as user and as SIP peer, then compare the SDP it
 * sends with the requests that the test gateway recorded. Since take_requests empties that record,
 * each round of a loop sees only its own requests. The last tests leave calls aside or cut the
 * link, to check lost connections, table limits and address forms.
 */
#include "common/text.h"
#include "sigagent/line/voxtrans.h"
#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace testing;

struct media : Test, agent_rig {
    // The final response to an INVITE with this offer, which the line answers if it rings.
    sip_text answer_to(const std::string& offer)
    {
        far_call call = peer.invite({.body = offer});
        // An offer that cannot be met is refused without ringing, and then there is nothing to
        // pick up.
        if (line().state == sigagent::line_state::ringing)
            ui("hd");
        sip_text response = peer.ack(call);
        // The call is ended from both sides, so the line is free for the next offer whether this
        // one was accepted or not.
        peer.request(call, "BYE");
        ui("hu");
        return response;
    }

    sip_text dial()
    {
        ui("hd");
        ui("100");
        return peer.take("INVITE");
    }
};

// From the first media line on.
std::string media_of(const sip_text& message)
{
    const std::string sdp = message.body();
    // Without a media line, find gives npos, and substr would throw on that. Cut to the size it
    // yields an empty string, which is what a refusal is compared with.
    return sdp.substr(std::min(sdp.find("m="), sdp.size()));
}

TEST_F(media, an_offer_lists_the_gateways_codecs_once_and_in_its_order)
{
    // Both g729 variants share payload type 18, which may appear only once, at the place of the
    // first. With opus left out, the offer reads 8 18 0, followed by 101 for telephone events.
    vox().codecs = {"alaw", "g729ab", "opus", "g729a", "ulaw"};
    start({"--obddtmf", "1", "--ptime", "30"});
    const sip_text invite = dial();
    EXPECT_THAT(invite.body(), StartsWith("v=0\r\no=QRN 1735732801 1735732801 IN IP4 127.0.0.1\r\n"
                                          "s=QRN Session\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"));
    EXPECT_EQ(media_of(invite),
              "m=audio 6000 RTP/AVP 8 18 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
              "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
              "a=ptime:30\r\n");

    // The peer puts 18 first and numbers its events 96. The channel must follow the answer in
    // both, so it gets g729ab and 96 instead of the 101 that we offered.
    peer.answer(invite, {.body = audio_sdp{.payloads = "18 0 96",
                                           .more = {"a=rtpmap:96 telephone-event/8000"}}
                                     .text()});
    EXPECT_THAT(vox().take_requests(),
                ElementsAre("open 127.0.0.1", "set g729ab/18 x3 to 127.0.0.1:4000", "mode 1",
                            "set rfc2833/96"));
}

TEST_F(media, the_scrambler_is_named_before_every_set_up_of_the_channel)
{
    start();
    agent->settings.gi_n2c_crypt = true; // for the media only: the peer speaks SIP in the clear
    const sip_text invite = dial();
    // The early media opens the channel towards port 4000. The final answer names 4100, so the
    // channel is switched off, set up anew and switched on again.
    peer.respond(invite, 183, {.body = audio_sdp{.port = 4000}.text()});
    peer.answer(invite, {.body = audio_sdp{.port = 4100}.text()});
    EXPECT_THAT(vox().take_requests(),
                ElementsAre("attr crypt=N2C", "open 127.0.0.1", "attr crypt=N2C",
                            "set ulaw/0 x0 to 127.0.0.1:4000", "mode 1", "mode 0", "attr crypt=N2C",
                            "set ulaw/0 x0 to 127.0.0.1:4100", "attr crypt=N2C", "mode 1"));
}

// The answer has the offer's media lines in the offer's order, each refused one with port 0 and
// one of its formats (RFC 3264 section 6); the channel goes to the line that we took.
TEST_F(media, an_answer_takes_what_both_sides_have)
{
    start({"--obddtmf", "1"});
    const std::string head =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const std::string events = "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";
    // In the first case 9 is dropped as a codec the gateway lacks, while 97 is kept because its
    // rtpmap names g729b. Further on, video, RTP/SAVP, image and an audio line offered with port 0
    // are each answered with port 0, and the first usable audio line is taken even if it comes
    // last. The final three offers hold nothing usable: no shared codec, an rtpmap without a name,
    // or secure audio alone.
    const struct {
        std::string offered;
        std::string answered; // empty for a refusal
        std::string aimed;    // the codec and address that the channel gets
    } cases[] = {
        {"m=audio 4000 RTP/AVP 9 97 8\r\na=rtpmap:97 g729b/8000\r\na=fmtp:97 x\r\na=sendrecv\r\n",
         "m=audio PORT RTP/AVP 97 8 101\r\na=rtpmap:97 g729b/8000\r\na=rtpmap:8 PCMA/8000\r\n" +
             events,
         "alaw/8 x0 to 127.0.0.1:4000"},
        {"m=video 4100 RTP/AVP 31 34\r\na=rtpmap:31 H261/90000\r\nm=audio 4002 RTP/AVP 0\r\n",
         "m=video 0 RTP/AVP 31\r\nm=audio PORT RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n" + events,
         "ulaw/0 x0 to 127.0.0.1:4002"},
        {"m=audio 4004 RTP/SAVP 8 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:a2V5\r\n"
         "m=audio 4006 RTP/AVP 0 8\r\n",
         "m=audio 0 RTP/SAVP 8\r\nm=audio PORT RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\n"
         "a=rtpmap:8 PCMA/8000\r\n" +
             events,
         "ulaw/0 x0 to 127.0.0.1:4006"},
        {"m=audio 4008 RTP/AVP 8\r\nm=image 4010 udptl t38\r\n",
         "m=audio PORT RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\n" + events +
             "m=image 0 udptl t38\r\n",
         "alaw/8 x0 to 127.0.0.1:4008"},
        {"m=audio 0 RTP/AVP 0\r\nm=audio 4012 RTP/AVP 8\r\n",
         "m=audio 0 RTP/AVP 0\r\nm=audio PORT RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\n" + events,
         "alaw/8 x0 to 127.0.0.1:4012"},
        {"m=video 1 RTP/AVP 31\r\nm=audio 2 RTP/SAVP 0\r\nm=image 3 udptl t38\r\n"
         "m=audio 4014 RTP/AVP 0\r\na=rtpmap:0 pcmu/8000/1",
         "m=video 0 RTP/AVP 31\r\nm=audio 0 RTP/SAVP 0\r\nm=image 0 udptl t38\r\n"
         "m=audio PORT RTP/AVP 0 101\r\na=rtpmap:0 pcmu/8000/1\r\n" +
             events,
         "ulaw/0 x0 to 127.0.0.1:4014"},
        {"m=audio 4016 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\nm=audio 4018 RTP/AVP 0\r\n",
         "m=audio 0 RTP/AVP 9\r\nm=audio PORT RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n" + events,
         "ulaw/0 x0 to 127.0.0.1:4018"},
        {"m=audio 4000 RTP/AVP 9 101\r\na=rtpmap:101 telephone-event/8000\r\n", "", ""},
        {"m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 \r\n", "", ""},
        {"m=audio 4000 RTP/SAVP 0\r\n", "", ""},
    };
    int port = 6000;
    for (auto [offered, answered, aimed] : cases) {
        if (const size_t at = answered.find("PORT"); at != std::string::npos)
            answered.replace(at, 4, std::to_string(port));
        // Each call gets the next even port, since RTP traditionally leaves the odd one above it
        // to RTCP. The third case therefore expects 6004. The refused offers come last, so it does
        // not matter whether they use up a port.
        port += 2;
        const sip_text response = answer_to(head + offered);
        EXPECT_EQ(response.kind() == "200", !answered.empty()) << offered;
        EXPECT_EQ(media_of(response), answered);
        const auto requests = vox().take_requests();
        if (!aimed.empty()) {
            // Only the set request is looked for, as the others do not depend on the offer.
            EXPECT_THAT(requests, Contains("set " + aimed)) << offered;
        }
    }
    // No call, answered or refused, may leave a session behind.
    EXPECT_EQ(vox().media_sessions(), 0u);
}

// Every payload here runs at 8000 Hz; telephone events at another rate are another format. Our
// answer names ours to a peer without them, which may then send us events, but never said that it
// takes them (RFC 3264 section 6.1): it gets none.
TEST_F(media, digits_go_with_the_telephone_events_at_8000_hz_that_the_answer_names)
{
    start({"--obddtmf", "1"});
    const std::string head =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    // In the first offer 99 is passed over because of its rate, and 101 is used. In the third, 101
    // is taken by events at 16000 Hz, so ours move to 96, the first dynamic number. In the last,
    // 101 is free.
    const struct {
        std::string offered;
        int answered;        // the payload type of telephone events in the answer
        bool offered_events; // so that the gateway hears of the peer's
    } cases[] = {
        {"m=audio 4000 RTP/AVP 0 99 101\r\na=rtpmap:99 telephone-event/48000\r\n"
         "a=rtpmap:101 telephone-event/8000\r\n",
         101, true},
        {"m=audio 4000 RTP/AVP 0 97\r\na=rtpmap:97 telephone-event/8000\r\n", 97, true},
        // Ours is added, under a number that the offer leaves free.
        {"m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/16000\r\n", 96, false},
        {"m=audio 4000 RTP/AVP 0\r\n", 101, false},
    };
    int port = 6000;
    for (const auto& [offered, answered, offered_events] : cases) {
        far_call call = peer.invite({.body = head + offered});
        ui("hd");
        const std::string answer = media_of(peer.ack(call));
        // The digit has to be pressed while the call is up, because it is the resulting dtmf
        // request that shows whether events are sent.
        ui("5");
        peer.request(call, "BYE");
        ui("hu");
        EXPECT_THAT(answer, StartsWith(format("m=audio %d RTP/AVP 0 %d\r\n", port, answered)))
            << offered;
        EXPECT_THAT(answer, HasSubstr(format("a=rtpmap:%d telephone-event/8000\r\n", answered)));
        port += 2;

        std::vector<std::string> told = vox().take_requests();
        std::erase_if(told, [](const std::string& request) {
            return !request.starts_with("set rfc2833") && !request.starts_with("dtmf");
        });
        // For an offer with 97 the gateway is told rfc2833/97 and then dtmf 97 5. If the peer
        // offered no usable events, neither request may appear, even though the answer names a
        // payload type.
        const texts expected = offered_events ? texts{format("set rfc2833/%d", answered),
                                                      format("dtmf %d 5", answered)}
                                              : texts{};
        EXPECT_EQ(told, expected) << offered;
    }
}

// A line that the answer refuses says nothing of the one it takes: not the number of its
// telephone events, nor its packet time.
TEST_F(media, a_refused_line_lends_the_taken_one_nothing)
{
    start({"--obddtmf", "1"});
    // The first line has 101 and 30 ms, the second 100 and 20 ms. Any value of the first that
    // turned up in the answer or at the gateway would show that the lines had been mixed.
    far_call call = peer.invite(
        {.body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                 "m=audio 4004 RTP/SAVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n"
                 "a=ptime:30\r\n"
                 "m=audio 4006 RTP/AVP 0 100\r\na=rtpmap:100 telephone-event/8000\r\n"
                 "a=ptime:20\r\n"});
    ui("hd");
    const std::string answer = media_of(peer.ack(call));
    EXPECT_THAT(answer, HasSubstr("m=audio 6000 RTP/AVP 0 100\r\n"));
    EXPECT_THAT(answer, HasSubstr("a=ptime:20\r\n"));
    ui("5");
    std::vector<std::string> told = vox().take_requests();
    std::erase_if(told, [](const std::string& request) {
        return !request.starts_with("set") && !request.starts_with("dtmf");
    });
    EXPECT_THAT(told,
                ElementsAre("set ulaw/0 x20 to 127.0.0.1:4006", "set rfc2833/100", "dtmf 100 5"));
}

// Whichever way the peer's SDP comes: the answer to our offer, early media, or the answer in the
// ACK to ours.
TEST_F(media, digits_go_as_events_only_to_a_peer_whose_sdp_has_them)
{
    start({"--obddtmf", "1"});
    // Presses one digit and keeps only the dtmf requests, so the set-up of the channel does not
    // disturb the comparison.
    const auto digits_sent = [&] {
        ui("5");
        texts told = vox().take_requests();
        std::erase_if(told,
                      [](const std::string& request) { return !request.starts_with("dtmf"); });
        return told;
    };
    const std::string with_events =
        audio_sdp{.payloads = "0 100", .more = {"a=rtpmap:100 telephone-event/8000"}}.text();
    // The same three ways are run for a peer with events under 100 and for one without any, which
    // must get no event at all.
    const std::pair<std::string, texts> peers[] = {{with_events, {"dtmf 100 5"}},
                                                   {audio_sdp{}.text(), {}}};
    for (const auto& [sdp, sent] : peers) {
        peer.answer(dial(), {.body = sdp});
        EXPECT_EQ(digits_sent(), sent) << "answered " << sdp;
        ui("hu");

        const sip_text invite = dial();
        peer.respond(invite, 183, {.body = sdp});
        EXPECT_EQ(digits_sent(), sent) << "early " << sdp;
        // The digit was already sent during early media. The answer only completes the call so
        // that it can be hung up normally.
        peer.answer(invite, {.body = sdp});
        ui("hu");

        // An INVITE without a body makes our 200 carry the offer, so the peer's SDP can arrive
        // only in the ACK.
        far_call call = peer.invite({});
        ui("hd");
        peer.ack(call, {.body = sdp});
        EXPECT_EQ(digits_sent(), sent) << "in the ACK " << sdp;
        peer.request(call, "BYE");
        ui("hu");
    }
    EXPECT_EQ(vox().media_sessions(), 0u);
}

TEST_F(media, an_account_may_have_its_own_codec_order)
{
    // The list mixes comma, colon and space as separators, names g729 twice and has an unknown
    // entry. What remains is g729 and ulaw, hence 18 0 in that order.
    configure({"SIP_REGISTRAR=" + peer.address(), "SIP_GROUP_NUM=1", "SIP_CONTACT0_GROUP=0",
               "SIP_CONTACT0_DIAL_DIGITS=200", "P0_AUDIO_CODEC_PREFERENCE=g729, ulaw:g729 foo"});
    start({"--syscfg", "--alias-codec"});
    EXPECT_THAT(media_of(dial()), StartsWith("m=audio 6000 RTP/AVP 18 0\r\n"));
}

TEST_F(media, hold_and_retrieve_each_raise_the_session_version)
{
    start();
    connect_outgoing();
    ui(":hold");
    const sip_text hold = peer.take("INVITE");
    // The session id stays 1735732801 while the version goes from 801 to 802 for the hold and to
    // 803 for the retrieval. A peer may ignore an SDP whose version has not changed.
    EXPECT_THAT(hold.body(), AllOf(HasSubstr(" 1735732801 1735732802 "), EndsWith("a=sendonly\r\n"),
                                   HasSubstr("c=IN IP4 0.0.0.0\r\n")));
    // The hold must be answered first, since no second INVITE may be sent in a dialog while one is
    // still open.
    peer.answer(hold);
    ui(":hold");
    EXPECT_THAT(peer.take("INVITE").body(),
                AllOf(HasSubstr(" 1735732801 1735732803 "), Not(HasSubstr("sendonly"))));
}

TEST_F(media, a_host_that_does_not_resolve_falls_back_to_the_proxy)
{
    write_file("/etc/hosts", "127.0.0.9 known.example\n");
    start();
    answer_to(audio_sdp{.address = "known.example"}.text());
    answer_to(audio_sdp{.address = "unknown.example", .port = 4002}.text());
    EXPECT_THAT(vox().take_requests(), IsSupersetOf({"set ulaw/0 x0 to 127.0.0.9:4000",
                                                     "set ulaw/0 x0 to 127.0.0.1:4002"}));
}

TEST_F(media, a_line_relinks_and_an_old_call_leaves_the_new_sessions_alone)
{
    start();
    far_call old_call = connect_incoming();
    vox().stop();
    // Not even a request before the agent has noticed may end it.
    EXPECT_EQ(voxcli_call_set_channel_enable(*line().cur_call, channel_mode::off), -1);
    run_for(2500ms);
    far_call refused = peer.invite();
    // While the gateway is away there is no audio to offer, so new calls are refused.
    EXPECT_EQ(peer.ack(refused).kind(), "606");

    vox().start();
    run_for(1000ms);
    peer.invite(); // waits beside the old call, in the slot that the old call once had
    ASSERT_EQ(vox().media_sessions(), 1u);
    // The old call's session went with the old link, and its number may now belong to the waiting
    // call. Ending the old call must not close that one, so the count stays at 1.
    peer.request(old_call, "BYE");
    EXPECT_FALSE(line().cur_call);
    EXPECT_EQ(vox().media_sessions(), 1u);
}

TEST_F(media, the_client_keeps_its_tables_within_bounds)
{
    start();
    sigagent::voxcli& client = *line().voxcli;
    const sigagent::voxcli_ops& ops = *client.ops;
    // There is room for 16 sessions, numbered 0 to 15, and session 0 also takes channels 0 to 15.
    // The seventeenth session and channel number 16 are refused, as are a negative session number
    // and a value of 256 characters.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ops.create_session(client, 0), i);
        EXPECT_EQ(ops.open_channel(client, 0, {.channel_id = i}), i);
    }
    EXPECT_EQ(ops.create_session(client, 0), -1);
    EXPECT_EQ(ops.open_channel(client, 0, {.channel_id = 16}), -1);
    EXPECT_EQ(ops.set_channel_enable(client, -1, 0, channel_mode::on), -1);
    EXPECT_EQ(ops.set_session_attr(client, 0, "crypt", std::string(256, 'x')), -1);

    EXPECT_EQ(ops.close_channel(client, 0, 1), 0);
    // A channel that the gateway refuses to close is still open there, so the client must keep its
    // entry.
    vox().refuses = vox_message::close_channel;
    EXPECT_EQ(ops.close_channel(client, 0, 2), -1);
    // Channel 1 was removed before, so the table now starts 0, 2, 3, and channel 2 is found at
    // index 1.
    EXPECT_EQ(ops.get_session_info(client, 0)->table.at(1).channel_id, 2);
}

TEST_F(media, the_gateway_is_reached_by_its_path_or_its_dotted_address)
{
    // The test binds fixed ports, which have to be free.
    REQUIRE_PRIVATE_NETWORK();
    start();
    const auto listen_at = [](const sockaddr_in& address) {
        unique_fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        const int on = 1;
        ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        EXPECT_EQ(::bind(sock.get(), as_sockaddr(address), sizeof address), 0);
        // Listening is enough: the kernel completes a connection into the backlog without an
        // accept.
        EXPECT_EQ(::listen(sock.get(), 8), 0);
        return sock;
    };
    // The last is where a port cut to 16 bits would lead.
    const unique_fd listeners[] = {listen_at(make_address(INADDR_LOOPBACK, 6221)),
                                   listen_at(make_address(0x7f000003, 7000)),
                                   listen_at(make_address(0x7f000003, 70000 % 65536))};

    const std::string path = "/tmp/vox0";
    for (const std::string& address :
         {path, "unix:" + path, std::string{"127.0.0.1"}, std::string{"tcp:127.0.0.1"},
          std::string{"tcp:127.0.0.3:7000"}, std::string{"127.000.000.003:07000"}})
        EXPECT_TRUE(sigagent::vox_connect(address)) << address;
    // Each of these must be refused outright: too few or too many parts, a part above 255, a port
    // out of range, empty or with a sign, and two prefixes. Cut to 16 bits, 70000 would become
    // 4464, where a listener waits, so a truncated port would connect and fail the test.
    for (const char* address : {"127.0.0", "tcp:127.0.0.1.1", "127.0.0.256", "127.0.0.3:70000",
                                "127.0.0.3:", "127.0.0.3:+7000", "tcp:unix:/tmp/vox0"})
        EXPECT_FALSE(sigagent::vox_connect(address)) << address;
}

} // namespace
} // namespace gw::test
