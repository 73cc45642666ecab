/*
 * Checks the text of the SIP messages that the agent builds and where it sends them. The fixture
 * boots a registered agent, gives its line a call with an account, and can put that call into a
 * dialog as caller or callee. A test then calls a builder, wire() turns the result into text, and
 * lines() splits it and gives fixed names to the values that change. Other tests type commands
 * with ui() and read what reaches the peer. CSeq counters carry on from one message to the next,
 * so the order of the builder calls decides the numbers expected.
 */
#include "sigagent/sipstack/dialog.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/sipmsg.h"
#include "tests/sigagent/accounts/fixture.h"

#include <regex>

namespace gw::test {
namespace {

using namespace sigagent;

message_ptr parse(const texts& lines)
{
    const std::string text = compose_sip(lines, {});
    auto message = osip_make<osip_message_t>();
    // A parse error only marks the test as failed. The caller still gets a message object, never
    // null.
    EXPECT_EQ(osip_message_parse(message.get(), text.data(), text.size()), 0);
    return message;
}

sip_text wire(const message_ptr& message)
{
    // A builder that refuses returns no message. That becomes an empty text here, which tests as
    // false.
    return {message ? osip_message_to_str_route(*message, false).value_or("") : ""};
}

class building : public account_test {
protected:
    void prepare(texts options = {})
    {
        // These options are added to whatever the test passes, so every test that uses prepare()
        // has the domain "home", which the expected headers contain.
        options.insert(options.end(), {"--domain", "home", "--proxy", "127.0.0.9:5080"});
        boot_registered(options);
        run_for(1100ms);
        // The builders for calls take the account and number from the call, so both must be set
        // before the first of them runs.
        line().cur_call = call_create(line());
        call_set_account(the_call(), account(), &number());
    }

    call& the_call() { return *line().cur_call; }
    contact& number() { return first_contact(account()); }

    sip_text invite(const std::string& target, bool anonymous = false)
    {
        return wire(build_invite_msg(the_call(), *osip_read<osip_to_t>(target), nullptr, nullptr,
                                     anonymous));
    }

    // The call's dialog, made through the proxies "a" and "b".
    void join_dialog(osip_dialog_type_t side, const std::string& own_user = "200")
    {
        // The tag "near" is ours and "far" is the peer's on either side. Only the place changes:
        // as caller we are in From, as callee in To. Later requests go to the Contact,
        // bob@there:5070.
        const std::string us = "<sip:" + own_user + "@home>;tag=near";
        const std::string them = "<sip:100@home>;tag=far";
        const auto message = [&](const char* start) {
            return parse({start, "Via: SIP/2.0/UDP v;branch=z9hG4bKx", "Record-Route: <sip:a;lr>",
                          "Record-Route: <sip:b;lr>", "From: " + (side == CALLER ? us : them),
                          "To: " + (side == CALLER ? them : us), "Call-ID: id@x", "CSeq: 7 INVITE",
                          "Contact: <sip:bob@there:5070>"});
        };
        const message_ptr ok = message("SIP/2.0 200 OK");
        // The same two Record-Route headers give opposite routes. A caller takes them in reverse,
        // b and then a, and a callee as they stand, a and then b. As caller the 7 in CSeq is our
        // own number, so our next request has 8. As callee it is the peer's and does not touch our
        // counter.
        the_call().dialog = side == CALLER
                                ? sip_dialog_as_uac(*ok)
                                : sip_dialog_as_uas(*message("INVITE sip:200@home SIP/2.0"), *ok);
    }

    // The lines of a message, with names for what changes from run to run.
    texts lines(const sip_text& message) const
    {
        std::string text = message.raw;
        // Only digits after a branch, tag or Call-ID are replaced. Fixed values such as tag=near
        // or id@x therefore stay readable, and a test can still tell the dialog's own tags from
        // generated ones.
        for (const auto& [pattern, name] :
             {std::pair<std::string, const char*>{own_address(), "OWN"},
              {peer.address(), "SERVER"},
              {";bindkey=" + agent->phone.binding_key, ";bindkey=KEY"},
              {"(z9hG4bK|tag=|Call-ID: )[0-9]+", "$1N"},
              {"Length: +", "Length: "}})
            text = std::regex_replace(text, std::regex{pattern}, name);
        std::erase(text, '\r');
        texts all;
        // The blank line between headers and body is dropped along with other empty ones, so the
        // lines of a body appear in the list as if they were headers.
        for (const std::string_view piece : split(text, '\n')) {
            if (!piece.empty())
                all.emplace_back(piece);
        }
        return all;
    }

    // The order in which the message has the headers that the library keeps by name.
    texts order_of(const sip_text& message, const texts& names) const
    {
        texts found;
        for (const std::string& each : lines(message)) {
            const std::string name = each.substr(0, each.find(':'));
            // The names are compared exactly, case included, and a header that occurs twice is
            // listed twice.
            if (std::ranges::find(names, name) != names.end())
                found.push_back(name);
        }
        return found;
    }

    // Besides what every request has, and in any order.
    void expect_request(const sip_text& message, texts expected) const
    {
        // The match covers the whole message: a header that is missing fails the test, and so does
        // one that nobody expected.
        expected.insert(expected.end(), {"Max-Forwards: 30", "User-Agent: QRN SIP"});
        EXPECT_THAT(lines(message), testing::UnorderedElementsAreArray(expected));
    }

    static constexpr char via[] = "Via: SIP/2.0/UDP OWN;branch=z9hG4bKN";
    // The new INVITE and the ACK ask for rport in these tests. The other requests use the plain
    // form above.
    static constexpr char via_rport[] = "Via: SIP/2.0/UDP OWN;rport;branch=z9hG4bKN";
};

TEST_F(building, requests_outside_a_dialog_share_a_call_id_and_a_counter)
{
    configure({"TZ=GMT-5:30"});
    prepare({"-n", "Al \"B\""});
    const auto expect = [&](const sip_text& message, texts own) {
        // This looks at the raw text, since lines() turns each generated Call-ID into N and would
        // hide a difference.
        EXPECT_EQ(message.header("Call-ID"), number().call_id + "@127.0.0.1");
        own.insert(own.end(),
                   {via, R"(From: "Al \"B\"" <sip:200@home>;tag=N)", "Call-ID: N@127.0.0.1"});
        expect_request(message, own);
    };
    const std::string to_self = R"(To: "Al \"B\"" <sip:200@home>)";
    const std::string contact = "Contact: <sip:200@OWN>";

    // Booting has used the counter up to 2. From here each request takes the next number whatever
    // its method, from 3 for this REGISTER to 8 for the last NOTIFY.
    expect(wire(build_register_msg(account(), {}, {}, nullptr)),
           {"REGISTER sip:SERVER SIP/2.0", to_self, "CSeq: 3 REGISTER",
            "Contact: <sip:200@OWN;bindkey=KEY>;expires=300", "Expires: 300", "Content-Length: 0"});
    expect(wire(build_subscribe_msg(account(), "message-summary")),
           {"SUBSCRIBE sip:200@SERVER SIP/2.0", to_self, "CSeq: 4 SUBSCRIBE", contact,
            "Date: Wed,  01  Jan  2025  07:00:01 GMT", "Event: message-summary", "Expires: 3600",
            "Accept: application/simple-message-summary", "Content-Length: 0"});
    expect(wire(build_options_msg(account(), number())),
           {"OPTIONS sip:200@SERVER SIP/2.0", to_self, "CSeq: 5 OPTIONS", contact,
            "Content-Length: 0"});
    // The text has 2000 characters but the body is cut to 1023, and Content-Length gives the
    // shortened size.
    ui("MSG 100\n" + std::string(2000, 'x'));
    expect(peer.take("MESSAGE"),
           {"MESSAGE sip:100@SERVER SIP/2.0", "To: <sip:100@home>", "CSeq: 6 MESSAGE", contact,
            "Content-Type: text/plain", "Content-Length: 1023", std::string(1023, 'x')});
    // The length is 18 characters and a line end, 20 bytes, plus 14 for "Message-ID: m1". There is
    // no line end after the last line.
    ui("NTF 100 m1");
    expect(peer.take("NOTIFY"),
           {"NOTIFY sip:100@SERVER SIP/2.0", to_self, "CSeq: 7 NOTIFY", contact,
            "Event: message-status", "Content-Type: application/simple-message-status",
            "Content-Length: 34", "Messages-Read: yes", "Message-ID: m1"});
    // Without a message ID, -1 takes its place. It is as long as "m1", so the length is 34 again.
    ui("NTF 100");
    expect(peer.take("NOTIFY"),
           {"NOTIFY sip:100@SERVER SIP/2.0", to_self, "CSeq: 8 NOTIFY", contact,
            "Event: message-status", "Content-Type: application/simple-message-status",
            "Content-Length: 34", "Messages-Read: yes", "Message-ID: -1"});
}

TEST_F(building, options_change_the_register_and_the_probe)
{
    configure({"MAC0%-=00-11-22-33-44-55"});
    write_file("/etc/hosts", "10.0.0.3 home\n");
    prepare({"--reg-mode", "1", "--exp-mode", "1", "--link-test", "--obdproxy", peer.address()});
    agent->settings.gi_fast_crypt = true;
    const sip_text request = wire(build_register_msg(account(), {}, {}, nullptr));
    EXPECT_EQ(request.header("To"), "<sip:200@10.0.0.3>");
    EXPECT_THAT(request.headers("Expires"), IsEmpty());
    EXPECT_EQ(request.header("MAC"), "00-11-22-33-44-55");
    EXPECT_THAT(lines(request), Contains("Route: <sip:SERVER;lr>"));
    // An address passed in replaces the registrar, but only its host is used. The user x does not
    // appear in the request line.
    EXPECT_EQ(wire(build_register_msg(account(), "<sip:x@10.0.0.4>", {}, nullptr)).request_uri(),
              "sip:10.0.0.4");
    // With these options the probe goes to the bare address, without the user 200 that the plain
    // probe in the test above has.
    EXPECT_EQ(wire(build_options_msg(account(), number())).request_uri(), "sip:" + peer.address());
}

TEST_F(building, a_message_can_name_the_number_that_sends_it)
{
    boot({"--mul-num", "--u2", "201", "--l2", "login", "--p2", "secret"});
    next("REGISTER");
    sip_text second = next("REGISTER");
    ms_after(second, 401, challenge("n"));
    // "#2100" is read as the second number followed by the target 100. The message therefore comes
    // from 201 and carries the credentials of that number's registration.
    ui("MSG #2100\nhello");
    const sip_text message = peer.take("MESSAGE");
    EXPECT_EQ(message.header("To"), "<sip:100@127.0.0.1>");
    EXPECT_THAT(message.header("From"), StartsWith("<sip:201@"));
    EXPECT_THAT(message.headers("Authorization"), ElementsAre(second.header("Authorization")));

    // Neither command may send anything: the first because no number it could use is registered,
    // the second because its text does not start on a new line.
    ui("MSG 100\nnobody is registered");
    ui("MSG #2100 no line end");
    EXPECT_FALSE(peer.take("MESSAGE"));
}

TEST_F(building, the_invite)
{
    prepare();
    // The target's name, its x parameter and its header part stay out of the request line, which
    // gets the default port and a transport instead. Replaces is decoded, but the line break from
    // %0D%0A is dropped. What follows it stays in the same header, as "aEvil: 1", and does not
    // become a header of its own.
    expect_request(invite("Bob <sip:100@there;x=1?Replaces=id%3Bto-tag%3Da%0D%0AEvil:%201>"),
                   {"INVITE sip:100@there:5060;transport=udp SIP/2.0", via_rport,
                    "From: <sip:200@home:5060>;user=phone;tag=N", "To: <sip:100@there>",
                    "Call-ID: N@127.0.0.1", "CSeq: 2 INVITE", "Contact: <sip:200@OWN>",
                    "Replaces: id;to-tag=aEvil: 1", format("Allow: %s", allowed_methods),
                    "Content-Length: 0"});
    // The call remembers the number of its INVITE because the ACK has to repeat it, however many
    // requests come between.
    EXPECT_EQ(the_call().ack_cseq, 2);
    EXPECT_EQ(invite("<sip:there:5070>").request_uri(), "sip:there:5070;transport=udp");
    // In the user part the escapes stay as they are. A decoded %40 would add a second @ and move
    // the start of the host.
    EXPECT_EQ(invite("<sip:a%40b%0A@there>").request_uri(),
              "sip:a%40b%0A@there:5060;transport=udp");
    // A target that is not a SIP address gives no message at all.
    EXPECT_FALSE(invite("<tel:100>"));
}

TEST_F(building, who_an_invite_says_it_is_from)
{
    // A one-shot number replaces the own number in From and Contact. A caller ID does so only with
    // --cid-fw-mode, and then even in an anonymous call. Anonymous calls hide the number unless
    // --pmode is 1, which hides only the name. When the agent serves clients, From has its own
    // address in place of the domain. The port 5070 in From is that of the target, since the
    // domain has none.
    const struct {
        texts options;
        const char* one_shot;
        const char* caller_id;
        bool anonymous;
        bool serves_clients;
        const char* from;
        const char* contact;
    } cases[] = {
        {{"-n", "Al"}, "", "", false, false, "\"Al\" <sip:200@home:5070;user=phone>", "200"},
        {{}, "77", "", false, false, "<sip:77@home:5070>;user=phone", "77"},
        {{}, "", "", true, false, "Anonymous <sip:anonymous@home>", "200"},
        {{"--pmode", "1"}, "", "", true, false, "Anonymous <sip:200@home>", "200"},
        {{}, "", "55", false, false, "<sip:200@home:5070>;user=phone", "200"},
        {{"--cid-fw-mode", "1"}, "", "55", true, false, "\"55\" <sip:55@home:5070>", "55"},
        {{"--cid-fw-mode", "1"}, "", "55", false, true, "\"55\" <sip:55@OWN>", "55"},
        {{"-n", "Al"}, "", "", true, true, "<sip:200@OWN>", "200"},
    };
    for (const auto& c : cases) {
        // Boots the agent again for each case, so the fields set below start afresh and nothing
        // carries over from the case before.
        prepare(c.options);
        agent->phone.one_shot_number = c.one_shot;
        agent->settings.gi_proxy = c.serves_clients;
        line().rpid = c.caller_id;
        const sip_text request = invite("sip:100@there:5070", c.anonymous);
        EXPECT_THAT(lines(request),
                    testing::IsSupersetOf({format("From: %s;tag=N", c.from),
                                           format("Contact: <sip:%s@OWN>", c.contact)}));
        // The header depends on the caller ID alone. It is there with and without forwarding, and
        // in an anonymous call too.
        EXPECT_EQ(request.header("Remote-Party-ID"),
                  *c.caller_id ? "\"55\" <sip:55@home>;party=calling;screen=no;privacy=off" : "");
        // Building the INVITE uses the number up, so the next call goes out under the own number
        // again.
        EXPECT_EQ(agent->phone.one_shot_number, "");
    }
}

TEST_F(building, headers_come_in_the_order_in_which_they_are_set)
{
    configure({"MAC0%-=00-11-22-33-44-55"});
    prepare();
    agent->settings.gi_fast_crypt = true;
    line().rpid = "55";
    const texts subscribe{"Date", "Max-Forwards", "User-Agent", "Event", "Expires"};
    // The same list serves as filter and as expected result, so a missing, repeated or misplaced
    // header makes the two differ.
    EXPECT_EQ(order_of(wire(build_subscribe_msg(account(), "message-summary")), subscribe),
              subscribe);
    const texts invite_headers{"Replaces", "Max-Forwards", "User-Agent", "Remote-Party-ID", "MAC"};
    EXPECT_EQ(order_of(invite("<sip:100@there?Replaces=id>"), invite_headers), invite_headers);
    join_dialog(CALLER);
    const texts reinvite{"Max-Forwards", "User-Agent", "Remote-Party-ID", "MAC"};
    EXPECT_EQ(order_of(wire(build_reinvite_msg(the_call(), &account())), reinvite), reinvite);
}

TEST_F(building, requests_in_a_dialog)
{
    prepare();
    join_dialog(CALLER);
    const auto expect = [&](const message_ptr& message, texts own) {
        // The routes are those of a caller, the recorded proxies in reverse.
        own.insert(own.end(), {"Route: <sip:b;lr>", "Route: <sip:a;lr>", "Call-ID: id@x",
                               "From: <sip:200@home>;tag=near", "To: <sip:100@home>;tag=far"});
        expect_request(wire(message), own);
    };
    const std::string contact = "Contact: <sip:200@OWN>";
    const std::string no_body = "Content-Length: 0";

    line().rpid = "55";
    // The INVITE that opened the dialog had 7, so this one has 8. The requests below go on to 12
    // for the BYE, in the order in which they are built, so moving one changes the numbers of the
    // rest.
    expect(build_reinvite_msg(the_call(), &account()),
           {"INVITE sip:bob@there:5070;transport=udp SIP/2.0", via, "CSeq: 8 INVITE",
            "Contact: <sip:200@OWN;transport=udp>", no_body,
            "Remote-Party-ID: \"55\"<sip:200@home>;party=calling;screen=no;privacy=off"});
    expect(build_info_msg(line()), {"INFO sip:bob@there:5070 SIP/2.0", via, "CSeq: 9 INFO", contact,
                                    "Content-Type: application/dtmf-relay", no_body});
    // The ACK repeats the 8 of the last INVITE although the INFO has already taken 9. It uses up
    // no number itself, so the REFER below gets 10.
    expect(build_ack_msg(the_call()),
           {"ACK sip:bob@there:5070 SIP/2.0", via_rport, "CSeq: 8 ACK", contact, no_body});
    expect(build_refer_msg(the_call(), *osip_read<osip_to_t>("sip:300@home")),
           {"REFER sip:bob@there:5070 SIP/2.0", via, "CSeq: 10 REFER", contact, no_body,
            "Refer-to: <sip:300@home>", "Referred-by: sip:200@home"});
    // The body is 14 characters and a line end, which makes 16 bytes.
    expect(build_notify_msg(the_call(), "refer", "terminated", "SIP/2.0 200 OK\r\n"),
           {"NOTIFY sip:bob@there:5070 SIP/2.0", via, "CSeq: 11 NOTIFY", contact, "Event: refer",
            "Subscription-State: terminated", "Content-Type: message/sipfrag", "Content-Length: 16",
            "SIP/2.0 200 OK"});
    expect(build_bye_msg(the_call()),
           {"BYE sip:bob@there:5070 SIP/2.0", via, "CSeq: 12 BYE", contact, no_body});
    // A new INVITE for the same number goes on from the dialog's last request, 12, and does not
    // start again.
    EXPECT_EQ(invite("sip:100@there").cseq(), 13);
}

TEST_F(building, as_callee_every_request_has_a_higher_cseq_and_an_ack_that_of_its_invite)
{
    prepare();
    join_dialog(CALLEE);
    EXPECT_EQ(wire(build_reinvite_msg(the_call(), &account())).cseq(), 2);
    // The dialog has already sent 2, and a peer may reject a request whose number does not rise.
    // The INFO must therefore get 3 even though the shared counter now says 1.
    number().invite_cseq = 1; // another call of the number winds the counter back
    EXPECT_EQ(wire(build_info_msg(line())).cseq(), 3);
    EXPECT_EQ(wire(build_ack_msg(the_call())).cseq(), 2);
    // A repeated ACK has the same number, and the BYE after it still gets 3 + 1 = 4.
    EXPECT_EQ(wire(build_ack_msg(the_call())).cseq(), 2);
    EXPECT_EQ(wire(build_bye_msg(the_call())).cseq(), 4);
}

TEST_F(building, routes_run_from_us_to_the_peer_behind_the_outbound_proxy)
{
    prepare({"--obdproxy", peer.address(), "--ignore_contact"});
    const std::string outbound = "<sip:" + peer.address() + ";lr>";
    join_dialog(CALLER);
    const sip_text bye = wire(build_bye_msg(the_call()));
    // The outbound proxy comes before the recorded proxies, whichever side opened the dialog.
    EXPECT_THAT(bye.headers("Route"), ElementsAre(outbound, "<sip:b;lr>", "<sip:a;lr>"));
    // With --ignore_contact the request keeps the user bob from the peer's Contact but replaces
    // there:5070 by the proxy's address.
    EXPECT_EQ(bye.request_uri(), "sip:bob@127.0.0.9:5080");

    join_dialog(CALLEE);
    // The last argument names another receiver for the REFER. It becomes the request line, and To
    // loses its user but keeps the tag, so the request still belongs to the dialog.
    const sip_text refer =
        wire(build_refer_msg(the_call(), *osip_read<osip_to_t>("sip:3@h"), "pbx"));
    EXPECT_THAT(refer.headers("Route"), ElementsAre(outbound, "<sip:a;lr>", "<sip:b;lr>"));
    EXPECT_EQ(refer.request_uri(), "sip:pbx");
    EXPECT_EQ(refer.header("To"), "<sip:home>;tag=far");
}

TEST_F(building, a_call_can_end_without_a_registration_and_whatever_name_it_was_called_by)
{
    prepare();
    // The user name contains an escaped '>' and line break. It must reach Contact still escaped,
    // or it would end the address or the header early.
    join_dialog(CALLEE, "a%3E%0D%0Ab");
    // A registration can be lost during a call, and the BYE and INFO must still be built, with the
    // name from the dialog.
    account().state = registration::none;
    EXPECT_THAT(lines(wire(build_bye_msg(the_call()))), Contains("Contact: <sip:a%3E%0D%0Ab@OWN>"));
    EXPECT_TRUE(build_info_msg(line()));
}

TEST_F(building, a_challenged_request_is_repeated_along_its_route)
{
    prepare({"--obdproxy", peer.address()});
    join_dialog(CALLER);
    const message_ptr refusal =
        parse({"SIP/2.0 407 No", challenge("n", "Proxy-Authenticate").headers[0]});
    const message_ptr refer = build_refer_msg(the_call(), *osip_read<osip_to_t>("sip:300@home"));
    // Takes the old request and the refusal, and sends the repeated request itself. That is why
    // the test below reads it from the peer with next().
    build_refer_msg_with_auth(*refer, *refusal, &number(), the_call());
    const message_ptr bye = build_bye_msg(the_call());
    build_bye_msg_with_auth(*bye, *refusal, account());
    EXPECT_TRUE(account().bye_trans);

    // The REFER was built with 8 and its repeat has 9. The BYE then had 10 and its repeat has 11,
    // because a repeated request is a new one and needs a higher number.
    for (const auto& [first, cseq] : {std::pair{wire(refer), 9}, {wire(bye), 11}}) {
        const sip_text again = next(first.kind());
        EXPECT_EQ(again.cseq(), cseq);
        EXPECT_TRUE(is_authorised(again, "Proxy-Authorization"));
        // The digest is computed over the peer's address in the dialog, which here differs from
        // the request line with bob@there.
        EXPECT_EQ(digest_field(again.header("Proxy-Authorization"), "uri"), "sip:100@home");
        for (const char* name : {"Route", "To", "From", "Call-ID", "Refer-To", "Referred-By"})
            EXPECT_EQ(again.headers(name), first.headers(name)) << name;
    }
    // This refusal has no challenge to answer, so nothing can be repeated and the result is false.
    EXPECT_FALSE(
        build_bye_msg_with_auth(*bye, *parse({"SIP/2.0 401 No", "CSeq: 1 BYE"}), account()));
}

TEST_F(building, responses)
{
    prepare({"-f", "300"});
    const texts copied{"Via: SIP/2.0/UDP a;branch=z9hG4bKa",
                       "Via: SIP/2.0/UDP b;branch=z9hG4bKb",
                       "Record-Route: <sip:a;lr>",
                       "Record-Route: <sip:b;lr>",
                       "From: <sip:100@home>;tag=far",
                       "To: <sip:200@home>",
                       "Call-ID: id@x",
                       "CSeq: 7 INVITE"};
    // Puts the copied headers between a start line and the headers of one's own. The results are
    // compared as ordered lists, so the Via and Record-Route headers must also keep their order.
    const auto with = [&](const std::string& start, const texts& rest) {
        texts all{start};
        all.insert(all.end(), copied.begin(), copied.end());
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    const message_ptr request = parse(with("INVITE sip:200@home SIP/2.0", {"Subject: not copied"}));
    EXPECT_EQ(lines(wire(build_response_msg(*request, agent->phone, 183))),
              with("SIP/2.0 183 Session Progress", {"User-Agent: QRN SIP", "Content-Length: 0"}));
    // The user in Contact is the 300 given with -f, at the server's address.
    EXPECT_EQ(lines(wire(build_3xx_msg(*request, account(), 302))),
              with("SIP/2.0 302 Moved Temporarily",
                   {"Contact: <sip:300@SERVER>", "User-Agent: QRN SIP", "Content-Length: 0"}));
    // RFC 3261 section 21 and the extensions; a code that none names, by its class (section 7.2).
    const std::pair<int, const char*> phrases[] = {
        {183, "Session Progress"}, {415, "Unsupported Media Type"},
        {420, "Bad Extension"},    {422, "Session Interval Too Small"},
        {482, "Loop Detected"},    {488, "Not Acceptable Here"},
        {489, "Bad Event"},        {491, "Request Pending"},
        {493, "Undecipherable"},   {500, "Server Internal Error"},
        {603, "Decline"},          {199, "Early Dialog Terminated"},
        {150, "Provisional"},      {299, "Success"},
        {399, "Redirection"},      {499, "Client Error"},
        {599, "Server Error"},     {699, "Global Failure"},
    };
    // A status without a phrase of its own gets that of its hundred: 150 is "Provisional" and 499
    // "Client Error".
    for (const auto& [status, phrase] : phrases)
        EXPECT_STREQ(get_reason(status), phrase) << status;
    // This request lacks Via, From, To and Call-ID, which a response has to copy, so none is
    // built.
    EXPECT_FALSE(
        build_response_msg(*parse({"BYE sip:a SIP/2.0", "CSeq: 1 BYE"}), agent->phone, 400));
}

TEST_F(building, the_next_hop)
{
    boot();
    const struct {
        texts message;
        p2p_mode p2p;
        const char* hop;
    } cases[] = {
        {{"BYE sip:a@there:5070 SIP/2.0"}, p2p_mode::off, "there:5070"},
        {{"BYE sip:a@there:5070 SIP/2.0", "Route: <sip:loose;lr>"}, p2p_mode::off, "loose:5060"},
        {{"BYE sip:a@there:5070 SIP/2.0", "Route: <sip:strict>"}, p2p_mode::off, "strict:5060"},
        {{"BYE sip:10*0*0*7@there:5070 SIP/2.0"}, p2p_mode::on, "10.0.0.7:5070"},
        {{"BYE sip:10*0*0*7@there SIP/2.0"}, p2p_mode::off, "there:5060"},
        {{"BYE sip:10.0.7@there SIP/2.0"}, p2p_mode::on, "there:5060"},
        {{"SIP/2.0 200 OK"}, p2p_mode::on, "given:1"},
        {{"SIP/2.0 200 OK", "Route: <sip:loose;lr>"}, p2p_mode::off, "given:1"},
    };
    for (const auto& c : cases) {
        // A response keeps the destination that the caller passed in, even if it has a Route, so a
        // made-up value shows whether it was touched.
        host_port to{"given", 1};
        EXPECT_EQ(sipmsg_get_destination({.gi_p2p = c.p2p}, *parse(c.message), to), 0);
        EXPECT_EQ(format("%s:%d", to.host.c_str(), to.port), c.hop);
    }
}

TEST_F(building, every_copy_of_a_request_takes_the_same_way_through_a_strict_router)
{
    sip_peer& router = add_server();
    peer.grants_registrations = true;
    start();
    ui("hd");
    ui("100");
    // As caller we reverse the recorded routes, so the router comes first. It has no lr parameter,
    // so its address takes the place of the request line and the peer's own address moves to the
    // end of the Route list.
    peer.answer(peer.take("INVITE"),
                {{"Record-Route: <sip:127.0.0.9>", "Record-Route: <sip:" + router.address() + ">"},
                 audio_sdp{}.text()});
    ui("hu");
    // The router does not answer the BYE, so it is sent again after 0.5 and 1.5 seconds. Two
    // seconds therefore show three copies.
    run_for(2s);
    // Copied before take_kinds() takes the messages out, because the loop below still needs their
    // full text.
    const auto sent = router.inbox;
    EXPECT_THAT(router.take_kinds(), ElementsAre("ACK", "BYE", "BYE", "BYE"));
    for (const sip_text& request : sent) {
        EXPECT_EQ(request.request_uri(), "sip:" + router.address());
        EXPECT_THAT(request.headers("Route"),
                    ElementsAre("<sip:127.0.0.9>", "<sip:peer@" + peer.address() + ">"));
    }
}

TEST_F(building, the_time_zone_is_whole_hours_after_a_sign)
{
    // The sign is required, so a bare 8 counts as 0, as does a name without an offset. Minutes are
    // dropped, +5:30 giving 5, and +25 is out of range and gives 0.
    for (const auto& [zone, hours] : {std::pair{"+8", 8},
                                      {"GMT-5", -5},
                                      {"GMT+5:30", 5},
                                      {"8", 0},
                                      {"CET", 0},
                                      {"+25", 0},
                                      {"", 0}}) {
        configure({format("TZ=%s", zone)});
        EXPECT_EQ(get_timezone().count(), hours) << zone;
    }
}

} // namespace
} // namespace gw::test
