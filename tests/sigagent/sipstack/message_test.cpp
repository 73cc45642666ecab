/*
 * Tests how SIP and SDP messages are parsed, printed, masked for the log and used for dialogs and
 * codec matching. The message tests build on a small INFO request assembled from the constants
 * below, change a part of it, parse it and often print it again, so that a round trip shows what
 * was kept, dropped or refused. The dialog test feeds answers and requests to a dialog in turn and
 * reads its routes and target. The codec test stands apart and uses no SIP message.
 */
#include "common/text.h"
#include "sigagent/sipstack/dialog.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/parse.h"
#include "sigagent/sipstack/rfc3264.h"
#include "sigagent/sipstack/sdp_fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/sipstack/transaction.h"

#include <gtest/gtest.h>

namespace gw::sigagent {
namespace {

using namespace std::string_literals;
using texts = std::vector<std::string>;

const std::string start = "INFO sip:b@x SIP/2.0\r\n";
const std::string via = "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n";
const std::string ids = "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: c\r\nCSeq: 7 INFO\r\n";
// Stops short of the blank line that ends the headers, so a test can append more of them.
const std::string head = start + via + ids;

// Changes the first occurrence only. std::string::replace throws if the part is absent, so a test
// cannot run on unchanged text unnoticed.
std::string replaced(std::string text, std::string_view part, std::string_view by)
{
    return text.replace(text.find(part), part.size(), by);
}

struct sip_messages : testing::Test {
    sip_messages() { sip_stack_init(stack); }

    static message_ptr parse(const std::string& text)
    {
        const event_ptr event = osip_parse(text);
        // Leaves null in the event, so that the returned pointer alone owns the message once the
        // event is gone.
        return event ? message_ptr{std::exchange(event->sip, nullptr)} : nullptr;
    }

    static std::string print(const message_ptr& message, bool without_routes = false)
    {
        return osip_message_to_str_route(*message, without_routes).value_or("failed");
    }

    static texts routes(const dialog_ptr& dialog)
    {
        texts hosts;
        for (const auto* route : osip_items<osip_route_t>(dialog->route_set))
            hosts.push_back(host_of(route->url));
        return hosts;
    }

    sip_stack stack{nullptr};
};

TEST_F(sip_messages, headers_go_out_in_a_fixed_order)
{
    const texts lines = {"Via: SIP/2.0/UDP h;branch=z9hG4bK1",
                         "Record-Route: <sip:rr;lr>",
                         "Route: <sip:r;lr>",
                         "From: \"A\" <sip:a@x>;tag=1",
                         "To: <sip:b@x>",
                         "Call-ID: c@x",
                         "CSeq: 7 INFO",
                         "Contact: *",
                         "Authorization: Digest username=\"a\"",
                         "WWW-Authenticate: Digest realm=\"b\"",
                         "Proxy-Authenticate: Digest realm=\"c\"",
                         "Proxy-Authorization: Digest username=\"d\"",
                         "Expires: 5",
                         "Allow: BYE",
                         "Content-Type: text/plain",
                         "Content-Encoding: identity",
                         "Mime-Version: 1.0",
                         "Call-Info: <http://a>",
                         "Alert-Info: <http://b>",
                         "Error-Info: <http://c>",
                         "Accept: application/sdp",
                         "Accept-Encoding: gzip",
                         "Accept-Language: en",
                         "Content-Length:     2"};
    std::string in_order;
    std::string reversed;
    // Feeding the headers in reverse proves that the order comes from printing, not from arrival.
    for (const std::string& line : lines) {
        in_order += line + "\r\n";
        reversed.insert(0, line + "\r\n");
    }
    EXPECT_EQ(print(parse(start + reversed + "\r\nhi")), start + in_order + "\r\nhi");
}

TEST_F(sip_messages, the_text_without_routes_is_kept_until_the_message_changes)
{
    const std::string routed = start + via + "Route: <sip:r;lr>\r\n" + ids;
    const std::string end = "Content-Length: 0\r\n\r\n";
    const message_ptr message = parse(routed + "\r\n");
    EXPECT_EQ(print(message), routed + end);
    EXPECT_EQ(print(message, true), head + end);
    // The plain call now returns the kept text without routes as well, until add_header changes
    // the message and the route reappears.
    EXPECT_EQ(print(message), head + end);
    add_header(*message, "Expires", "5");
    EXPECT_EQ(print(message), routed + "Expires: 5\r\n" + end);

    // To is taken out by hand, without add_header. Printing fails all the same, so the full text
    // printed just before was not kept.
    address_ptr{std::exchange(message->to, nullptr)}.reset();
    EXPECT_EQ(print(message), "failed");
}

TEST_F(sip_messages, a_pound_sign_stays_as_it_is_only_when_that_is_switched_on)
{
    // The user part holds a bare #, an escaped # and an escaped percent sign followed by 23. The
    // first two go out as %23 with the switch off and as # with it on. %2523 must stay, since
    // decoding it twice would make another #. The display name is no URL, so its %23 is left
    // alone.
    const std::string text =
        replaced(replaced(head, "sip:b@x", "sip:1#%23%2523@x"), "<sip:a@x>", "\"%23\" <sip:#2#@x>");
    const auto first_lines = [&] {
        const message_ptr message = parse(text);
        return texts{std::string{split(print(message), '\r').front()}, osip_print(message->from)};
    };
    set_osip_pound_as_alphanum(0);
    EXPECT_EQ(first_lines(),
              (texts{"INFO sip:1%23%23%2523@x SIP/2.0", "\"%23\" <sip:%232%23@x>;tag=1"}));
    set_osip_pound_as_alphanum(1);
    EXPECT_EQ(first_lines(), (texts{"INFO sip:1##%2523@x SIP/2.0", "\"%23\" <sip:#2#@x>;tag=1"}));
}

TEST_F(sip_messages, a_telephone_event_goes_out_whole_and_comes_back_whole)
{
    // The s suffix keeps all four bytes; as a C string this would end at the first zero byte and
    // be empty.
    const std::string event = "\0\x8a\0\xa0"s;
    const std::string typed = head + "Content-Type: audio/telephone-event\r\n";
    const std::string wire = typed + "Content-Length:     4\r\n\r\n" + event;

    const message_ptr message = parse(typed + "\r\n");
    EXPECT_EQ(osip_message_to_str2(*message), std::nullopt);
    // The body is now eight bytes long, but the Content-Length of 4 decides how many go out.
    osip_message_set_body2(*message, event + "more");
    osip_replace(message->content_length->value, "4");
    EXPECT_EQ(osip_message_to_str2(*message), wire);

    const message_ptr received = parse(wire);
    EXPECT_EQ(first_body(*received), event);
    EXPECT_EQ(print(received), wire);
    EXPECT_EQ(print(osip_copy(received.get())), wire);
}

TEST_F(sip_messages, a_body_that_does_not_parse_is_left_out)
{
    const std::string sdp = "Content-Type: application/sdp\r\n";
    const std::string multipart = "c: multipart/mixed;boundary=\"b\"\r\n\r\n";
    const std::string part = "--b\r\nContent-Type: a/b\r\nContent-Type: c/d\r\nX: y\r\n\r\none\r\n";
    const auto with_boundary = [](const std::string& b) {
        return "c: multipart/mixed;boundary=" + b + "\r\n\r\n--" + b + "\r\n\r\none\r\n--" + b +
               "--";
    };
    // osip_parse must yield a message in every case, even when the body is given up; strictly
    // tells whether osip_message_parse2 alone takes the same text. Without a Content-Length the
    // body is all that follows, a short one cuts off the padding, and one that is negative or too
    // long loses the body. 4294967299 is 2^32 + 3: cut to 32 bits it would become 3 and wrongly
    // fit "v=0".
    const struct {
        std::string rest;
        std::optional<std::string> body;
        bool strictly;
    } cases[] = {
        {sdp + "l: 3\r\n\r\nv=0 and padding", "v=0", true},
        {sdp + "\r\nv=0", "v=0", true},
        {"Content-Type: a/b\nSubject: folded\n line\n\nv=0", "v=0", false},
        {sdp + "Content-Length: 99\r\n\r\nv=0", {}, false},
        {sdp + "Content-Length: 99\r\n\r\n", {}, false},
        {sdp + "Content-Length: -1\r\n\r\nv=0", {}, false},
        {sdp + "Content-Length: 4294967299\r\n\r\nv=0", {}, false},
        {"Content-Length: 3\r\n\r\nv=0", {}, true},
        {multipart + part + "--b\r\n\r\ntwo\r\n--b--\r\n", "one", false},
        {multipart + part + "--b\r\n\r\ncut", {}, false},
        {with_boundary(std::string(70, 'b')), "one", false},
        {with_boundary(std::string(300, 'b')), {}, false},
    };
    for (const auto& [rest, body, strictly] : cases) {
        SCOPED_TRACE(rest);
        const message_ptr message = parse(head + rest);
        ASSERT_TRUE(message);
        // Of a multipart body this is the first part, "one". A last part that is cut off costs the
        // whole body, and so does a boundary of 300 characters, while one of 70 works.
        EXPECT_EQ(first_body(*message), body);
        EXPECT_EQ(first_body(*parse(print(message))), body);
        EXPECT_EQ(osip_message_parse2(*osip_make<osip_message_t>(), head + rest) == 0, strictly);
    }
}

TEST_F(sip_messages, what_the_agent_could_not_work_with_makes_no_event)
{
    ASSERT_TRUE(parse("\r\n" + head));
    // A body of 40,000 characters passes along with a header of 16,000, whereas a header of 17,000
    // is refused below even without a body.
    ASSERT_TRUE(
        parse(head + "Subject: " + std::string(16000, 'x') + "\r\n\r\n" + std::string(40000, 'x')));
    // The texts derived from head differ from it in one place, and head itself was accepted above,
    // so that place must be the cause. The zero byte in the Call-ID needs the s suffix to reach
    // the parser.
    const texts refused = {
        "",
        "\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        start + ids,
        replaced(head, "From:", "X:"),
        replaced(head, "To:", "X:"),
        replaced(head, "Call-ID:", "X:"),
        replaced(head, "CSeq:", "X:"),
        replaced(head, "7 INFO", "7 BYE"),
        replaced(head, "7 INFO", "7"),
        replaced(head, "<sip:b@x>", ""),
        replaced(head, "Call-ID: c", "Call-ID: c\0d"s),
        head + "no colon\r\n",
        head + "Allow: " + std::string(2000, ',') + "\r\n",
        head + "Subject: " + std::string(17000, 'x') + "\r\n",
        "SIP/2.0 99 Low\r\n" + via + ids,
        "SIP/2.0 700 High\r\n" + via + ids,
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(osip_parse(text)) << text.substr(0, 200);

    // Leaves parameters without a value: ;tag in From and ;branch;maddr in Via. The message is
    // accepted, but they are gone when it is printed.
    const message_ptr bare = parse(replaced(replaced(head, "tag=1", "tag"), "=z9hG4bK1", ";maddr"));
    EXPECT_EQ(osip_print(bare->from), "<sip:a@x>");
    EXPECT_EQ(osip_print(osip_item<osip_via_t>(bare->vias)), "SIP/2.0/UDP h");
}

TEST_F(sip_messages, sdp_may_end_its_lines_in_any_way_but_not_run_on_without_end)
{
    const std::string session = "v=0\no=- 1 1 IN IP4 h\ns=-\nt=0 0\n";
    // Without a payload type, the library would take the line end for CRLF and skip the zero byte.
    for (const char* end : {"", "\n", "\r", "\r\n"}) {
        const sdp_ptr sdp = sdp_parse(session + "m=video 0 RTP/AVP" + end);
        ASSERT_TRUE(sdp);
        EXPECT_EQ(sdp_media_of_kind(*sdp, "video").size(), 1u);
    }

    std::string media = "m=audio 4000 RTP/AVP";
    while (media.size() < 60000)
        media += " 0";
    // The line starts with 20 characters and each payload type adds two, so 500 characters end
    // cleanly after 240 of them. The full line of 60,000 is refused.
    EXPECT_TRUE(sdp_parse(session + media.substr(0, 500)));
    EXPECT_FALSE(sdp_parse(session + media));
}

TEST_F(sip_messages, the_log_shows_no_password_key_or_control_character)
{
    // A password is masked between the user's colon and the @, so a port after the host stays.
    // What follows the colon goes in a Basic authorization, a k= and an a=crypto line. A bindkey
    // keeps its first four characters, and one as short as "ab" stays whole. Control characters
    // become dots.
    const std::pair<std::string, std::string> cases[] = {
        {"INVITE sip:a:secret@h:5060 SIP/2.0\r\n", "INVITE sip:a:***@h:5060 SIP/2.0\r\n"},
        {"m: <sip:a@h:1>,<sips:b:secret@h>", "m: <sip:a@h:1>,<sips:b:***@h>"},
        {"t:sip:a:secret@h", "t:sip:a:***@h"},
        {"authorization : Basic c2VjcmV0\r\nX: y", "authorization :***\r\nX: y"},
        {"k=clear:secret\na=crypto:1 AES inline:secret\n", "k=clear:***\na=crypto:***\n"},
        {"X: \x1b[2J\0!"s, "X: .[2J.!"},
        {"INVITE sip:200@h;bindkey=0123456789abcdef SIP/2.0\r\n",
         "INVITE sip:200@h;bindkey=0123*** SIP/2.0\r\n"},
        {"m: <sip:200@h;BindKey=0123456789>;expires=60, <sip:a:s@h;bindkey=ab>",
         "m: <sip:200@h;BindKey=0123***>;expires=60, <sip:a:***@h;bindkey=ab>"},
    };
    for (const auto& [text, logged] : cases)
        EXPECT_EQ(sip_loggable(text), logged);

    // Holds lookalikes that must stay: an @ with no password before it, and a colon that
    // introduces a port.
    const std::string harmless = head + "i:1@h\r\nAuthorization: Digest uri=\"sip:b@x:5060\"\r\n";
    EXPECT_EQ(sip_loggable(harmless), harmless);
}

TEST_F(sip_messages, a_dialog_keeps_the_routes_in_received_order_and_only_its_target_changes_later)
{
    const std::string recorded = "Record-Route: <sip:a;lr>, <sip:b;lr>\r\nContact: <sip:first>\r\n";
    const auto answer = [](const char* status, const std::string& more) {
        return parse("SIP/2.0 "s + status + " X\r\n" + via +
                     replaced(ids, "<sip:b@x>", "<sip:b@x>;tag=2") + more);
    };

    // The 200 replaces the route of the early 180. The later answers carry no routes and leave
    // them alone; one moves the target to "second", and "Contact: *" names no address, so that
    // target remains.
    const dialog_ptr caller = sip_dialog_as_uac(*answer("180", "Record-Route: <sip:early>\r\n"));
    sip_dialog_update_as_uac(*caller, *answer("200", recorded));
    EXPECT_EQ(routes(caller), (texts{"a", "b"}));
    sip_dialog_update_as_uac(*caller, *answer("200", "Contact: <sip:second>\r\n"));
    sip_dialog_update_as_uac(*caller, *answer("200", "Contact: *\r\n"));
    EXPECT_EQ(routes(caller), (texts{"a", "b"}));
    EXPECT_EQ(host_of(caller->remote_contact_uri->url), "second");
    EXPECT_EQ(caller->local_cseq, 7);
    EXPECT_EQ(routes(sip_dialog_as_uac(*answer("200", recorded))), (texts{"a", "b"}));

    // The callee has sent no request of its own, so its local_cseq is still no_cseq after an
    // update from a request with CSeq 7.
    const dialog_ptr callee = sip_dialog_as_uas(*parse(head + recorded), *answer("100", ""));
    const message_ptr later = parse(replaced(head, "<sip:b@x>", "<sip:b@x>;tag=2"));
    sip_dialog_update_as_uas(*callee, *later);
    EXPECT_EQ(routes(callee), (texts{"a", "b"}));
    EXPECT_EQ(callee->local_cseq, no_cseq);
    EXPECT_TRUE(sip_dialog_matches_as_uas(callee.get(), *later));
    EXPECT_FALSE(sip_dialog_matches_as_uas(callee.get(), *parse(replaced(head, "tag=1", "tag=9"))));
}

TEST(offer_answer, codecs_match_loosely_by_rtpmap_and_exactly_by_number)
{
    osip_rfc3264 ours;
    osip_rfc3264_init(ours);
    // The last entry has a number but no codec name; it must be found as 96 and not match whatever
    // name is unknown.
    for (const char* rtpmap : {"0 PCMU/8000", "4 G723/8000", "18 G729/8000", "96 "})
        osip_rfc3264_add_audio_media(
            ours, {"audio", "RTP/AVP", std::string{split(rtpmap, ' ')[0]}, rtpmap});
    // Where the rtpmap names a codec, the name decides and the number is ignored: 97 finds 18
    // because G729a counts as G729, and neither case nor a trailing /1 matters. Without a name the
    // number must be equal, so 101 finds nothing.
    const struct {
        const char* payload;
        const char* rtpmap;
        const char* found; // our payload, or "" for none
    } cases[] = {
        {"0", "", "0"},
        {"18", "", "18"},
        {"8", "", ""},
        {"96", "", "96"},
        {"97", "97 G729a/8000", "18"},
        {"98", "98 g723/8000", "4"},
        {"99", "99 pcmu/8000/1", "0"},
        {"8", "8 PCMA/8000", ""},
        {"100", "100 telephone-event/8000", ""},
        {"101", "101", ""},
    };
    for (const auto& c : cases) {
        const rfc3264_media* found = osip_rfc3264_find_audio(ours, c.payload, c.rtpmap);
        EXPECT_EQ(found ? found->payload : "", c.found) << c.payload << " " << c.rtpmap;
    }
}

} // namespace
} // namespace gw::sigagent
