// Calls that come in: who gets them, which are refused, and how they end before they are answered.
#include "sigagent/ua/trust.h"
#include "tests/sigagent/calls/fixture.h"

namespace gw::test {
namespace {

class incoming : public call_test {
protected:
    std::string final_status(const sip_extras& extras, const std::string& to = "200")
    {
        return ask_outside("INVITE", extras, to).kind();
    }

    far_call tagless_caller()
    {
        far_call call = peer.new_call();
        call.local.erase(call.local.find(";tag="));
        peer.request(call, "INVITE", {.body = offer});
        return call;
    }

    // Whether the agent would take a new call that `sender` sends to the number at our outside
    // address, with these parameters after it in the Request-URI.
    bool trusts(const std::string& sender, const std::string& uri_parameters = "",
                const std::vector<platform::ipv4_network>& networks = {})
    {
        const std::string text = compose_sip(
            {"INVITE sip:200@198.51.100.1" + uri_parameters + " SIP/2.0",
             "Via: SIP/2.0/UDP 198.51.100.66;branch=z9hG4bK1", "From: <sip:100@x>;tag=1",
             "To: <sip:200@x>", "Call-ID: trust", "CSeq: 1 INVITE"},
            {});
        auto invite = sigagent::osip_make<osip_message_t>();
        EXPECT_EQ(osip_message_parse(invite.get(), text.data(), text.size()), 0);
        return sigagent::source_trusted(*agent, klist_first(line().group.aliases), *invite, sender,
                                        networks);
    }

    static sip_extras replacing(const far_call& call)
    {
        return {{"Replaces: " + call.call_id + ";to-tag=a;from-tag=b"},
                audio_sdp{.port = 4200}.text()};
    }
};

TEST_F(incoming, a_call_that_cannot_be_taken_is_refused_without_ringing)
{
    start();
    EXPECT_EQ(final_status({.body = offer}, "999"), "404");
    EXPECT_EQ(final_status({.body = "v=0 and no more"}), "400");
    EXPECT_EQ(final_status({.body = audio_sdp{.payloads = "9"}.text()}), "606");

    far_call stray = peer.new_call();
    stray.remote += ";tag=unknown";
    const sip_text refusal = ask(stray, "INVITE", {.body = offer});
    EXPECT_EQ(refusal.kind(), "400");
    EXPECT_EQ(refusal.tag("To"), "unknown");

    far_call nobody = peer.new_call();
    nobody.target = "sip:127.0.0.1";
    EXPECT_EQ(ask(nobody, "INVITE", {.body = offer}).kind(), "400");

    vox().refuses = vox_message::open_channel;
    EXPECT_EQ(final_status({.body = offer}), "606");
    EXPECT_THAT(take_ui(), testing::Each("T_OB_DTMF 0"));
    EXPECT_EQ(vox().media_sessions(), 0U);
}

TEST_F(incoming, the_headers_say_who_calls_and_how_to_ring)
{
    start();
    const std::pair<texts, texts> cases[] = {
        {{"Alert-Info: <3>"}, {"ci(100,)", "rg3"}},
        {{"Alert-Info: <http://tones>"}, {"rg1"}},
        {{R"(P-Asserted-Identity: "Ann" <sip: 555@x>)"}, {"ci(555,Ann)"}},
        {{R"(P-Asserted-Identity: " Ann" <sip:555@x>)"}, {"ci(555, Ann)"}},
        {{R"(Remote-Party-ID: " 777" <sip:x@y>)"}, {"ci(777,)"}},
        {{R"(Remote-Party-ID: "777 <sip:x@y>)", "P-Asserted-Identity: <sip:555>"}, {"ci(100,)"}},
        {{"Accept: application/sdp, text/plain"}, {"T_OB_DTMF 1"}},
    };
    for (const auto& [headers, told] : cases) {
        peer.invite({headers, offer});
        EXPECT_THAT(take_ui(), IsSupersetOf(told)) << headers.front();
        ui("hu");
    }
}

TEST_F(incoming, only_a_caller_at_our_very_address_counts_as_local)
{
    start({"--portfwd", "10.0.0.12"});
    const std::pair<const char*, const char*> cases[] = {{"10.0.0.12", "open 0.0.0.0"},
                                                         {"10.0.0.1", "open 127.0.0.1"}};
    for (const auto& [address, opened] : cases) {
        peer.invite({.body = audio_sdp{.address = address}.text()});
        EXPECT_THAT(vox().take_requests(), Contains(opened)) << address;
        ui("hu");
    }
}

TEST_F(incoming, an_invite_without_sdp_gets_our_offer_and_answers_in_its_ack)
{
    start();
    far_call call = peer.invite({});
    EXPECT_THAT(peer.take_kinds(), ElementsAre("100", "180"));
    ui("hd");
    EXPECT_THAT(vox().take_requests(), ElementsAre("open 127.0.0.1"));
    const sip_text answer = peer.ack(call, {.body = audio_sdp{.payloads = "8"}.text()});
    EXPECT_THAT(answer.body(), HasSubstr("m=audio 6000 RTP/AVP 0 8"));
    EXPECT_THAT(vox().take_requests(), ElementsAre("set alaw/8 x0 to 127.0.0.1:4000", "mode 1"));
}

TEST_F(incoming, with_a_stun_server_the_media_wait_for_the_ack)
{
    start();
    agent->phone.stun_server = "stun.example";
    far_call call = peer.invite();
    ui("hd");
    EXPECT_THAT(vox().take_requests(), ElementsAre("open 127.0.0.1"));
    peer.ack(call);
    EXPECT_THAT(vox().take_requests(), ElementsAre("set ulaw/0 x0 to 127.0.0.1:4000", "mode 1"));
}

TEST_F(incoming, early_media_come_with_a_183)
{
    start({"--early-media"});
    peer.invite();
    EXPECT_THAT(peer.take("183").body(), HasSubstr("c=IN IP4 127.0.0.1"));
    EXPECT_THAT(peer.take_kinds(), ElementsAre("100"));
    EXPECT_THAT(vox().take_requests(), Contains("mode 1"));
}

TEST_F(incoming, a_call_stands_although_its_ack_never_comes)
{
    start();
    peer.invite();
    ui("hd");
    run_for(60s);
    EXPECT_EQ(line().state, line_state::connected);
    ui("hu");
    EXPECT_TRUE(peer.take("BYE"));
}

TEST_F(incoming, with_several_servers_the_texts_name_the_account)
{
    start_with_accounts({2, 3}, {"--mul-svr"});
    far_call call = peer.invite({.body = offer}, "203");
    EXPECT_THAT(take_ui(), Contains("ci(#2100,)"));
    ui("hd");
    peer.ack(call);
    EXPECT_THAT(take_ui(), IsSupersetOf({"LINEX NOPEND", "LINE2 USED 100"}));

    peer.cancel(peer.invite({.body = offer}, "202", "300"));
    EXPECT_THAT(take_ui(), Contains("CDR I #1300 \"\" 0 0"));
    ask(call, "BYE");
    EXPECT_THAT(take_ui(), Contains(StartsWith("CDR I #2100 \"\" ")));
}

TEST_F(incoming, a_cancel_or_bye_while_it_rings_ends_the_invite_with_487)
{
    start();
    for (const bool by_cancel : {true, false}) {
        far_call call = peer.invite();
        const std::string tag = peer.take("180").tag("To");
        if (by_cancel)
            peer.cancel(call);
        else
            peer.request(call, "BYE");
        EXPECT_TRUE(peer.take("200", by_cancel ? "CANCEL" : "BYE"));
        const sip_text ended = peer.ack(call);
        EXPECT_EQ(ended.kind(), "487");
        EXPECT_EQ(ended.tag("To"), tag);
        EXPECT_EQ(line().state, line_state::idle);
    }
}

TEST_F(incoming, a_cancel_ends_a_call_whose_200_it_crossed_but_not_one_that_stands)
{
    start();
    const far_call crossed = peer.invite();
    ui("hd");
    peer.cancel(crossed);
    EXPECT_TRUE(peer.take("BYE"));
    EXPECT_EQ(line().state, line_state::call_end);
    ui("hu");

    peer.cancel(connect_incoming());
    EXPECT_THAT(peer.take_kinds(), ElementsAre("200"));
    EXPECT_EQ(line().state, line_state::connected);
}

// Only our tag puts an INVITE in the dialog of a call that rings (RFC 3261, 12.2.2). One with it
// is a re-INVITE, which must wait for the answer (14.2); one without is no call that we could tell
// from the first: the same request by another way (8.2.2.2), or one more call of a full line.
TEST_F(incoming, a_second_invite_does_not_answer_a_call_that_still_rings)
{
    const struct {
        texts options;
        const char* busy;
        const char* provisional; // the latest, which the transaction repeats
        bool tagless = false;    // a caller of RFC 2543, whose From has no tag
    } cases[] = {{{}, "486 Busy Here", "180"},
                 {{"--gateway", "2"}, "503 Service Unavailable", "100"},
                 {{}, "486 Busy Here", "180", true}};
    for (const auto& [options, busy, provisional, tagless] : cases) {
        start(options);
        far_call call = tagless ? tagless_caller() : peer.invite();
        const std::string ringing = peer.take("100").header("To");
        peer.take_kinds();

        far_call early = call;
        early.remote = ringing;
        const sip_text pending = ask(early, "INVITE", {.body = offer});
        EXPECT_EQ(pending.start_line(), "SIP/2.0 500 Server Internal Error");
        EXPECT_THAT(pending.header("Retry-After"), testing::MatchesRegex("[0-9]|10"));

        far_call foreign = call;
        foreign.remote = call.remote + ";tag=foreign";
        EXPECT_EQ(ask(foreign, "INVITE", {.body = offer}).kind(), "400");

        std::string merged = call.invite.raw;
        merged.replace(merged.find("branch=") + 7, 0, "other");
        peer.send(merged);
        EXPECT_EQ(peer.take("482").start_line(), "SIP/2.0 482 Loop Detected");

        far_call again = call;
        again.cseq = early.cseq;
        const sip_text refusal = ask(again, "INVITE", {.body = offer});
        EXPECT_EQ(refusal.start_line(), std::string{"SIP/2.0 "} + busy);
        EXPECT_NE(refusal.tag("To"), early.remote.substr(early.remote.find("tag=") + 4));

        // The first INVITE still rings, and its repeat is answered as before.
        peer.send(call.invite.raw);
        EXPECT_THAT(peer.take_kinds(), ElementsAre(provisional));
        EXPECT_EQ(line().state, line_state::ringing);
        ui("hd");
        peer.send(call.invite.raw); // one that crossed our answer
        EXPECT_EQ(peer.ack(call).kind(), "200");
        EXPECT_THAT(peer.take_kinds(), IsEmpty());
        ui("hu");
        run_for(1s);
    }
}

// Once answered, only a request with our tag is in the call's dialog. A repeat of the INVITE that
// our 200 answered, which comes when no 200 has reached the caller, gets that 200 again, also after
// we no longer keep the INVITE to absorb its repeats.
TEST_F(incoming, an_answered_call_takes_no_invite_outside_its_dialog)
{
    for (const bool tagless : {false, true}) {
        start();
        far_call call = tagless ? tagless_caller() : peer.invite();
        peer.take_kinds();
        ui("hd");
        const sip_text answer = peer.take("200");
        run_for(11s);
        peer.inbox.clear();
        peer.send(call.invite.raw);
        const sip_text repeated = peer.ack(call);
        EXPECT_EQ(repeated.start_line(), "SIP/2.0 200 OK") << tagless;
        EXPECT_EQ(repeated.header("To"), answer.header("To")) << tagless;
        EXPECT_EQ(repeated.body(), answer.body()) << tagless;
        std::string forked = call.invite.raw;
        forked.replace(forked.find("branch=") + 7, 0, "other");
        peer.send(forked);
        EXPECT_EQ(peer.take("482").start_line(), "SIP/2.0 482 Loop Detected") << tagless;

        far_call another = call;
        another.remote = call.invite.header("To");
        const sip_text refusal = ask(another, "INVITE", {.body = audio_sdp{.port = 4300}.text()});
        EXPECT_EQ(refusal.start_line(), "SIP/2.0 486 Busy Here") << tagless;
        EXPECT_EQ(line().state, line_state::connected);

        call.cseq = another.cseq;
        EXPECT_EQ(ask(call, "INVITE", {.body = offer}).kind(), "200") << tagless;
        EXPECT_EQ(ask(call, "BYE").kind(), "200") << tagless;
        run_for(1s);
    }
}

// A phone may call again in the same Call-ID once we have refused its call (RFC 3261, 8.1.3.5):
// the refused call is gone, so the new INVITE is a new call.
TEST_F(incoming, a_refused_caller_may_call_again_with_the_same_call_id)
{
    start();
    const std::pair<std::function<void()>, const char*> refusals[] = {
        {[&] { ui("hu"); }, "486"}, {[&] { run_for(181s); }, "408"}};
    for (const auto& [refuse, status] : refusals) {
        far_call call = peer.invite();
        peer.take_kinds();
        refuse();
        EXPECT_EQ(peer.ack(call).kind(), status);
        peer.take_kinds();
        peer.request(call, "INVITE", {.body = offer});
        EXPECT_THAT(peer.take_kinds(), ElementsAre("100", "180")) << status;
        EXPECT_EQ(line().state, line_state::ringing);
        ui("hu");
        EXPECT_EQ(peer.ack(call).kind(), "486");
    }
}

TEST_F(incoming, one_call_may_wait_and_leaves_a_record_when_it_gives_up)
{
    start_with_accounts({0, 3}, {"--mul-svr"});
    connect_incoming();
    far_call waiting = peer.invite({.body = offer}, "203", "10%0Ahu");
    EXPECT_THAT(peer.take_kinds(), ElementsAre("100", "180"));
    EXPECT_EQ(final_status({.body = offer}), "486");
    take_ui();

    peer.cancel(waiting);
    EXPECT_EQ(peer.ack(waiting).kind(), "487");
    EXPECT_THAT(take_ui(), Contains(testing::MatchesRegex("CDR I #210 ?hu \"\" 0 0")));
    EXPECT_TRUE(line().pending_calls.empty());
    EXPECT_EQ(vox().media_sessions(), 1U);
}

TEST_F(incoming, a_busy_line_refuses_as_its_options_say)
{
    const std::pair<texts, texts> cases[] = {
        {{"--nowait"}, {"486"}},
        {{"--nowait", "--gateway", "2"}, {"503"}},
        {{"--mode", "5"}, {"180", "486"}},
        {{"--pending-lbc", "--max-pending-call", "1"}, {"100", "180", "486"}},
        {{"-t", "2", "-f", "300"}, {"302"}},
        {{"-t", "4", "-f", "300"}, {"302"}},
    };
    for (const auto& [options, responses] : cases) {
        start(options);
        connect_incoming();
        ASSERT_EQ(line().state, line_state::connected) << options.front();
        far_call call = peer.invite();
        const sip_text refusal = peer.inbox.back();
        EXPECT_EQ(peer.take_kinds(), responses) << options.front();

        // Though the refusal has a tag of its own, the 180 is not repeated after it.
        peer.inbox.push_back(refusal);
        peer.ack(call);
        run_for(61s);
        EXPECT_THAT(peer.take_kinds(), IsEmpty()) << options.front();
    }
}

TEST_F(incoming, an_account_that_always_forwards_never_rings)
{
    start({"-t", "1", "-f", "300"});
    const sip_text redirect = ask_outside("INVITE", {.body = offer});
    EXPECT_EQ(redirect.kind(), "302");
    EXPECT_EQ(redirect.header("Contact"), "<sip:300@" + peer.address() + '>');
    EXPECT_NE(redirect.tag("To"), "");
    EXPECT_THAT(take_ui(), IsEmpty());
}

TEST_F(incoming, a_dispatcher_is_told_who_waits)
{
    start({"--dispatch"});
    connect_incoming();
    peer.invite({.body = offer}, "200", "300");
    EXPECT_THAT(take_ui(), ElementsAre("T_OB_DTMF 0", "PEND-1300"));
}

// A server given by name is trusted at the address the agent last reached it by, also once that
// answer has left the resolver's cache.
TEST_F(incoming, a_server_known_by_name_stays_trusted_while_its_account_registers)
{
    start();
    const in_addr edge = *parse_ipv4("198.51.100.30");
    klist_first(line().group.aliases)->proxy = "edge.test:5080";
    // As the agent's own lookup leaves it, good for an hour.
    klist_insert(agent->resolver.cache,
                 std::make_unique<sigagent::lookup_item>(
                     sigagent::lookup_item{"edge.test", edge, platform::now() + 3600s}));
    EXPECT_TRUE(trusts("198.51.100.30:5080"));
    run_for(3601s);
    ASSERT_FALSE(sigagent::resolver_lookup(agent->resolver, "edge.test"));
    EXPECT_TRUE(trusts("198.51.100.30:5080"));
}

// A refused caller leaves no trace: the line is neither told nor taken, and no channel opens.
TEST_F(incoming, only_a_trunk_gateway_gets_in)
{
    start({"--trunk-gw", "127.0.0.2,127.0.1.x"});
    const std::pair<uint32_t, const char*> cases[] = {
        {0x7f000002, "100"}, {0x7f000107, "100"}, {0x7f000014, "403"}, {0x7f000207, "403"}};
    for (const auto& [host, first_response] : cases) {
        sip_peer& caller = add_peer(make_address(host, 0));
        line().alias = nullptr;
        take_ui();
        caller.invite();
        const texts kinds = caller.take_kinds();
        EXPECT_EQ(kinds.at(0), first_response) << caller.address();
        if (kinds.at(0) == "403") {
            EXPECT_THAT(take_ui(), IsEmpty());
            EXPECT_EQ(vox().media_sessions(), 0U);
            EXPECT_EQ(line().alias, nullptr);
        }
        ui("hu");
    }
}

// Replaces names one of our dialogs by its Call-ID and tags, which cross the network in the clear:
// knowing them lets nobody in. A trusted source still puts its call in the place of ours.
TEST_F(incoming, replaces_from_an_untrusted_source_leaves_our_call_alone)
{
    start({"--trunk-gw", "127.0.0.1"});
    far_call ours = connect_incoming();
    const std::string dialog = ours.call_id +
                               ";to-tag=" + ours.remote.substr(ours.remote.rfind('=') + 1) +
                               ";from-tag=" + ours.local.substr(ours.local.rfind('=') + 1);
    sip_peer& stranger = add_peer(make_address(0x7f000003, 0));
    stranger.new_call(); // so that its call has a Call-ID of its own
    stranger.invite({{"Replaces: " + dialog}, offer}, "200", "300");
    EXPECT_THAT(stranger.take_kinds(), ElementsAre("403"));
    EXPECT_THAT(peer.take_kinds(), IsEmpty());
    EXPECT_EQ(line().state, line_state::connected);
    EXPECT_THAT(take_ui(), IsEmpty());

    far_call fresh = peer.invite({{"Replaces: " + dialog}, offer}, "200", "300");
    EXPECT_EQ(peer.take("BYE").header("Call-ID"), ours.call_id);
    EXPECT_EQ(peer.ack(fresh).kind(), "200");
}

// The sources here are none of the host's, so only the rule can let them in.
TEST_F(incoming, a_new_call_is_taken_only_from_a_source_that_the_gateway_trusts)
{
    write_file("/etc/hosts", "198.51.100.20 edge.test\n");
    start({"--proxy", "edge.test:5080", "--trusted-src", "203.0.113.5, 203.0.114.x", "--portfwd",
           "198.51.100.1"});
    sigagent::phone& ua = agent->phone;
    klist_push(ua.clients, sigagent::cli_create(ua, "300", "203.0.113.77:5062", 300s));
    const std::string key = ua.binding_key;
    ASSERT_EQ(key.size(), 32U);
    std::string other_key = key;
    other_key.back() = key.back() == '0' ? '1' : '0';
    const std::vector<platform::ipv4_network> networks{
        {*parse_ipv4("192.168.5.1"), *parse_ipv4("255.255.255.0")}};

    const auto trusted = [&](const std::string& sender, const std::string& uri_parameters = "") {
        return trusts(sender, uri_parameters, networks);
    };
    const std::pair<std::string, bool> sources[] = {
        {"127.0.0.9:5060", true},
        {"192.168.5.77:5060", true},
        {"192.168.6.1:5060", false},
        {"198.51.100.20:6000", true}, // the proxy, by its name
        {"198.51.100.21:5060", false},
        {"203.0.113.5:5062", true},
        {"203.0.113.50:5060", false},
        {"203.0.114.9:1", true},
        {"203.0.113.77:5999", true}, // a phone that registered with us
        {"198.51.100.1:5060", true}, // ourselves, at our own outside address
        // Another host behind that address: a neighbour on a shared NAT, or another client
        // of the relay.
        {"198.51.100.1:40002", false},
    };
    for (const auto& [sender, expected] : sources)
        EXPECT_EQ(trusted(sender), expected) << sender;

    // Only the registrar learns the key that calls to our registered Contact carry.
    const std::string stranger = "198.51.100.66:5060";
    EXPECT_TRUE(trusted(stranger, ";bindkey=" + key));
    EXPECT_TRUE(trusted(stranger, ";user=phone;bindkey=" + key));
    // A registrar may hand the Contact back in another case, which names the same URI.
    std::string upper_key = key;
    std::transform(key.begin(), key.end(), upper_key.begin(), ::toupper);
    EXPECT_TRUE(trusted(stranger, ";BindKey=" + upper_key + ";x-edge=2"));
    ua.binding_key = upper_key; // as an operator may have stored it
    EXPECT_TRUE(trusted(stranger, ";bindkey=" + key));
    ua.binding_key = key;
    for (const std::string& wrong : {other_key, key.substr(0, 31), key + "0", std::string{}})
        EXPECT_FALSE(trusted(stranger, ";bindkey=" + wrong)) << wrong;
    EXPECT_FALSE(trusted(stranger, ";port=1"));

    // Trunk gateways leave nobody else in, not even loopback or the key.
    start({"--trunk-gw", "203.0.113.5"});
    EXPECT_TRUE(trusted("203.0.113.5:5060"));
    EXPECT_FALSE(trusted("127.0.0.9:5060"));
    EXPECT_FALSE(trusted(stranger, ";bindkey=" + key));
}

TEST_F(incoming, a_gateway_takes_numbers_by_prefix_and_passes_them_on_without_ringing)
{
    start({"--gateway", "2", "--gw-prefix", "9"});
    EXPECT_EQ(final_status({.body = offer}, "8123"), "404");
    peer.invite({.body = offer}, "9123");
    EXPECT_THAT(peer.take_kinds(), ElementsAre("100"));
    EXPECT_THAT(take_ui(), Contains("fw9123"));

    start({"--gateway", "1"});
    peer.invite({.body = offer}, "8%0D%0A1");
    EXPECT_THAT(take_ui(), Contains(testing::MatchesRegex("fw8 *1")));
}

TEST_F(two_line_test, the_port_parameter_and_the_default_line_choose_the_line)
{
    start({"--df-line", "1"});
    const auto invite_port = [&](const char* port) {
        far_call call = peer.new_call();
        call.target += std::string{";port="} + port;
        return ask(call, "INVITE", {.body = offer}).kind();
    };
    EXPECT_EQ(invite_port("0x2"), "");
    EXPECT_EQ(line(1).state, line_state::ringing);
    EXPECT_EQ(invite_port("2"), "403");
    EXPECT_EQ(invite_port("3"), "403");
    ui("hu", 1);
    peer.invite();
    EXPECT_EQ(line(0).state, line_state::ringing);
}

TEST_F(incoming, replaces_puts_a_new_call_in_the_place_of_the_current_one)
{
    start();
    far_call old = connect_incoming();
    ask(old, "INVITE", {.body = hold_sdp});
    take_ui();
    far_call fresh = peer.invite(replacing(old), "200", "300");
    EXPECT_EQ(peer.take("BYE").header("Call-ID"), old.call_id);
    EXPECT_EQ(peer.ack(fresh).kind(), "200");
    EXPECT_EQ(line().state, line_state::connected); // the hold was the old call's
    EXPECT_THAT(take_ui(), Contains("callstate 300,,0"));
    EXPECT_THAT(vox().take_requests(), Contains("set ulaw/0 x0 to 127.0.0.1:4200"));
    EXPECT_EQ(vox().media_sessions(), 1U);
}

TEST_F(incoming, replaces_of_a_held_call_stays_held)
{
    start();
    const far_call old = connect_incoming();
    ui(":hold");
    peer.answer(peer.take("INVITE"));
    far_call fresh = peer.invite(replacing(old), "200", "300");
    EXPECT_EQ(peer.take("BYE").header("Call-ID"), old.call_id);
    EXPECT_EQ(peer.ack(fresh).kind(), "200");
    EXPECT_EQ(vox().take_requests().back(), "mode 0");
    EXPECT_EQ(line().state, line_state::holding);

    ui(":hold");
    EXPECT_EQ(peer.take("INVITE").header("Call-ID"), fresh.call_id);
}

TEST_F(incoming, replaces_picks_up_our_own_call_but_answers_none_for_the_user)
{
    start();
    const sip_text ours = dial();
    peer.respond(ours, 180);
    far_call pickup = peer.invite(replacing({.call_id = ours.header("Call-ID")}));
    EXPECT_TRUE(peer.take("CANCEL"));
    EXPECT_EQ(peer.ack(pickup).kind(), "200");
    EXPECT_EQ(line().state, line_state::connected);
    ui("hu");

    far_call ringing = peer.invite();
    far_call second = peer.invite(replacing(ringing));
    EXPECT_EQ(peer.ack(ringing).kind(), "486");
    EXPECT_FALSE(peer.ack(second));
    ui("hd");
    EXPECT_EQ(peer.ack(second).kind(), "200");
}

} // namespace
} // namespace gw::test
