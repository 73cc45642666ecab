#include "tests/sigagent/accounts/fixture.h"

#include <random>

namespace gw::test {
namespace {

using registering = account_test;

TEST_F(registering, a_grant_readies_the_line_and_is_refreshed_under_the_same_call_id)
{
    boot();
    sip_text request = next("REGISTER");
    EXPECT_EQ(line().state, line_state::idle_error);
    const std::string call_id = request.header("Call-ID");
    take_ui();

    EXPECT_EQ(ms_after(request, 200), 150'000);
    EXPECT_EQ(line().state, line_state::idle);
    EXPECT_THAT(take_ui(), Contains("SVRD0"));
    EXPECT_EQ(request.header("Call-ID"), call_id);
    EXPECT_EQ(request.cseq(), 3);
}

TEST_F(registering, the_refresh_follows_what_the_server_grants)
{
    const std::string ours = "Contact: <sip:200@" + own_address() + ">;expires=60";
    const std::string same_port = format("Contact: <sip:200@10.0.0.9:%d>;expires=900", sip_port);
    const struct {
        texts options;
        texts headers;
        int64_t refresh;
        const char* asks_for;
    } cases[] = {
        {{"-e", "3600"}, {}, 1'800'000, "3600"},
        {{"-e", "3600", "--exp-mode", "1"}, {}, 1'080'000, "3600"},
        {{"-e", "120", "--exp-mode", "1"}, {"Expires: 600"}, 60'000, "120"},
        {{}, {"Expires: 600", ours}, 300'000, "600"},
        {{}, {"Contact: <sip:200@10.0.0.9>;expires=900", ours}, 30'000, "60"},
        {{}, {same_port, ours}, 30'000, "60"},
        {{}, {same_port}, 450'000, "900"},
        {{}, {"Contact: *", "Expires: -5"}, 150'000, "300"},
        {{"--rereg-inval", "7"}, {"Expires: 0"}, 7'000, "300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + testing::PrintToString(c.headers));
        boot(c.options);
        sip_text request = next("REGISTER");
        EXPECT_EQ(ms_after(request, 200, {c.headers}), c.refresh);
        EXPECT_THAT(request.header("Contact"), testing::EndsWith(format("expires=%s", c.asks_for)));
    }
}

TEST_F(registering, every_failure_has_its_pause_before_the_next_attempt)
{
    // A final response keeps its transaction for 5 s, and silence for 32 s.
    const struct {
        int status;
        texts headers;
        int64_t pause;
        line_state line;
    } cases[] = {
        {no_response, {}, 42'000, line_state::idle_error},
        {100, {}, 42'000, line_state::idle_error},
        {202, {}, 10'000, line_state::idle},
        {302, {}, 10'000, line_state::idle},
        {403, {}, 10'000, line_state::idle},
        {404, {}, 10'000, line_state::idle},
        {503, {}, 10'000, line_state::idle},
        {603, {}, 10'000, line_state::idle},
        {423, {}, 10'000, line_state::idle},
        {423, {"Min-Expires: soon"}, 10'000, line_state::idle},
        {423, {"Min-Expires: 300"}, 10'000, line_state::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        boot_registered();
        sip_text request = next("REGISTER");
        EXPECT_EQ(ms_after(request, c.status, {c.headers}), c.pause);
        EXPECT_EQ(account().state, registration::none);
        EXPECT_EQ(line().state, c.line);
        EXPECT_EQ(request.header("Expires"), "300");
        peer.respond(request, 200);
        EXPECT_EQ(account().state, registration::registered);
        EXPECT_EQ(line().state, line_state::idle);
    }
}

TEST_F(registering, challenges_are_answered_at_once_and_then_ever_more_slowly)
{
    boot();
    sip_text request = next("REGISTER");
    EXPECT_EQ(request.header("Authorization"), "");
    const std::string from = request.header("From");
    for (const int64_t pause : {0, 4'000, 4'000, 4'000, 4'000, 10'000, 10'000}) {
        const std::string nonce = std::to_string(request.cseq());
        EXPECT_EQ(ms_after(request, 401, challenge(nonce)), pause);
        EXPECT_EQ(digest_field(request.header("Authorization"), "nonce"), nonce);
        EXPECT_TRUE(is_authorised(request));
        EXPECT_EQ(request.header("From"), from);
    }
    const std::string credentials = request.header("Authorization");
    EXPECT_EQ(digest_field(credentials, "uri"), "sip:" + peer.address());

    ms_after(request, 200);
    EXPECT_EQ(request.header("Authorization"), credentials);
    EXPECT_NE(request.header("From"), from);

    EXPECT_EQ(ms_after(request, 407, challenge("p", "Proxy-Authenticate")), 0);
    EXPECT_TRUE(is_authorised(request, "Proxy-Authorization"));
    EXPECT_EQ(request.header("Authorization"), "");

    ms_after(request, 400);
    EXPECT_EQ(request.header("Proxy-Authorization"), "");
}

TEST_F(registering, without_auth_mode_credentials_are_used_once)
{
    boot({"--auth-mode", "0"});
    sip_text request = next("REGISTER");
    ms_after(request, 401, challenge("n"));
    EXPECT_TRUE(is_authorised(request));
    ms_after(request, 200);
    EXPECT_EQ(request.header("Authorization"), "");
}

TEST_F(registering, a_minimum_expiry_is_taken_at_once_and_outlasts_a_smaller_grant)
{
    boot();
    sip_text request = next("REGISTER");
    EXPECT_EQ(ms_after(request, 423, {{"Expires: 900"}}), 0);
    EXPECT_EQ(request.header("Expires"), "900");
    EXPECT_EQ(ms_after(request, 423, {{"Expires: 1000", "Min-Expires: 1800"}}), 0);
    EXPECT_EQ(request.header("Expires"), "1800");
    EXPECT_EQ(ms_after(request, 200, {{"Expires: 600"}}), 900'000);
}

TEST_F(registering, a_conflict_logs_the_lines_out_unless_it_is_ignored)
{
    boot_registered();
    sip_text request = next("REGISTER");
    EXPECT_EQ(ms_after(request, 409), 10'000);
    EXPECT_THAT(take_ui(), ElementsAre("LOGOUT"));

    boot_registered({"--reg_409_ignore"});
    request = next("REGISTER");
    EXPECT_EQ(ms_after(request, 409), 150'000);
    EXPECT_THAT(take_ui(), IsEmpty());
    EXPECT_EQ(account().state, registration::registered);
}

TEST_F(registering, in_login_mode_the_first_line_hears_what_is_wrong)
{
    boot({"--login-logout"});
    sip_text request = next("REGISTER");
    for (const std::string told : {"ERRID", "REAUTH"}) {
        take_ui();
        ms_after(request, 403);
        ms_after(request, 403);
        EXPECT_THAT(take_ui(), IsEmpty());
        if (told == "REAUTH")
            ms_after(request, 401, challenge("n"));
        ms_after(request, 403);
        EXPECT_THAT(take_ui(), ElementsAre(told));
    }

    boot({"--pmode", "2", "-l", ""});
    request = next("REGISTER");
    take_ui();
    EXPECT_EQ(ms_after(request, 401, challenge("n")), 120'000);
    EXPECT_THAT(take_ui(), ElementsAre("AUTH"));
    EXPECT_EQ(request.header("Authorization"), "");
}

TEST_F(registering, each_dialect_reports_in_its_own_way)
{
    boot_registered({"--oldui"});
    peer.respond(next("REGISTER"), 200);
    EXPECT_THAT(take_ui(), ElementsAre("LOGIN")) << "the line's own text, and no other";

    boot({"--newui", "--mode", "2"});
    sip_text request = next("REGISTER");
    ms_after(request, no_response);
    EXPECT_EQ(line().state, line_state::registry_failed);
    peer.respond(request, 200);
    EXPECT_THAT(take_ui(), Contains("INFO CCP/1.0\ninfo-type: REGISTER\nstate: LOGIN\n\n"));
}

TEST_F(registering, with_mul_num_every_number_is_reported_by_itself)
{
    boot({"--mul-num", "--u3", "202"});
    const sip_text first = next("REGISTER");
    const sip_text third = next("REGISTER");
    EXPECT_THAT(take_ui(), ElementsAre("RSIP", "RSIP2", "RSIP4"));
    EXPECT_NE(first.header("Call-ID"), third.header("Call-ID"));
    peer.respond(third, 200);
    EXPECT_EQ(take_ui().back(), "SVRD4");
    run_for(33s);
    EXPECT_THAT(take_ui(), Contains("RSIP2"));
}

TEST_F(registering, with_mul_svr_the_lines_stay_ready_while_any_account_is)
{
    sip_peer& second = add_server();
    configure_account(0, peer);
    configure_account(3, second);
    ASSERT_EQ(init({"--syscfg", "--mul-svr", "--noalive"}), 0);
    second.respond(next("REGISTER", second), 200);
    EXPECT_THAT(take_ui(), testing::IsSupersetOf({"RSIP0", "RSIP3", "SVRD3"}));
    run_for(33s);
    EXPECT_THAT(take_ui(), ElementsAre("RSIP0"));
    EXPECT_EQ(line().state, line_state::idle);
    run_for(150s);
    EXPECT_EQ(line().state, line_state::idle_error);
}

TEST_F(registering, a_logout_removes_every_binding_and_nothing_follows_it)
{
    for (const auto& [status, told] :
         {std::pair{200, "logout"}, {no_response, "LOGOUT"}, {403, "LOGOUT"}, {423, "LOGOUT"}}) {
        SCOPED_TRACE(status);
        boot({"--u2", "201"});
        peer.respond(next("REGISTER"), 200);
        peer.respond(next("REGISTER"), 200);
        ui(":logout");
        take_ui();
        const sip_text first = next("REGISTER");
        sip_text second = next("REGISTER");
        peer.respond(first, 200);
        ms_after(second, 401, challenge("n"));
        EXPECT_EQ(second.header("Contact"), own_binding("201") + ";expires=0");
        EXPECT_EQ(second.header("Expires"), "0");

        EXPECT_EQ(ms_after(second, status, {{"Min-Expires: 60"}}), never.count());
        EXPECT_THAT(take_ui(), ElementsAre(told));
        EXPECT_EQ(account().state, registration::none);
    }
}

TEST_F(registering, a_login_overtakes_a_logout_that_is_still_under_way)
{
    boot_registered();
    ui(":logout");
    const sip_text removal = next("REGISTER");
    ui(":login");
    peer.respond(removal, 200, {{"Expires: 0"}});
    sip_text request = next("REGISTER");
    EXPECT_EQ(request.header("Expires"), "300");
    EXPECT_EQ(ms_after(request, 200), 150'000);
    EXPECT_EQ(line().state, line_state::idle);
}

TEST_F(registering, pmode_1_first_removes_the_bindings_of_others)
{
    boot({"--pmode", "1"});
    sip_text request = next("REGISTER");
    EXPECT_THAT(request.headers("Contact"), ElementsAre("*"));
    EXPECT_THAT(request.headers("Expires"), ElementsAre("0"));
    EXPECT_EQ(ms_after(request, 200), 10'000);
    EXPECT_THAT(request.headers("Contact"), ElementsAre(own_binding() + ";expires=300"));

    boot({"--pmode", "1"});
    request = next("REGISTER");
    ms_after(request, 401, challenge("n"));
    EXPECT_THAT(request.headers("Contact"), ElementsAre(own_binding()));
    EXPECT_THAT(request.headers("Expires"), ElementsAre("300"));
}

TEST_F(registering, an_unanswered_invite_makes_the_account_register_again)
{
    boot_registered();
    run_for(1100ms);
    ui("hd");
    ui("100");
    EXPECT_TRUE(next("INVITE"));
    EXPECT_TRUE(next("REGISTER"));
    EXPECT_EQ(waited, 32s);
}

TEST_F(registering, an_expiry_of_0_never_registers_and_stays_usable)
{
    boot({"-e", "0"});
    run_for(1100ms);
    EXPECT_THAT(take_ui(), Contains("SVRD"));
    ui("hd");
    ui("100");
    EXPECT_TRUE(next("INVITE"));
    EXPECT_FALSE(next("REGISTER"));
    EXPECT_EQ(account().state, registration::registered);
}

TEST_F(registering, a_register_that_cannot_be_built_is_tried_again)
{
    boot();
    account().server = agent->phone.server = "";
    run_for(1s);
    EXPECT_THAT(peer.take_kinds(), IsEmpty());
    account().server = peer.address();
    EXPECT_TRUE(next("REGISTER"));
    EXPECT_EQ(waited, 9s);
}

TEST_F(registering, the_date_of_a_grant_sets_the_clock_only_when_asked_and_readable)
{
    const sip_extras dated{{"Date: Sat, 13 Nov 2010 23:29:00 GMT"}};
    boot();
    peer.respond(next("REGISTER"), 200, dated);
    boot({"--update-systime"});
    peer.respond(next("REGISTER"), 200, {{"Date: yesterday"}});
    EXPECT_FALSE(board.clock_step);
    peer.respond(next("REGISTER"), 200, dated);
    EXPECT_EQ(board.clock_step, std::chrono::sys_seconds{1289690940s});
}

class with_backup : public account_test {
protected:
    void SetUp() override
    {
        configure_account(0, peer);
        configure_account(1, backup);
        ASSERT_EQ(init({"--syscfg", "--backup_svr", "--noalive"}), 0);
    }

    sip_peer& backup = add_server();
};

TEST_F(with_backup, the_backup_serves_until_the_first_server_is_back)
{
    peer.respond(next("REGISTER"), 200);
    const sip_text taking_over = next("REGISTER", backup);
    EXPECT_EQ(waited, 150s + 32s);
    EXPECT_EQ(taking_over.header("Expires"), "300");
    EXPECT_EQ(line().state, line_state::idle);
    backup.respond(taking_over, 200);
    EXPECT_EQ(get_registered_alias(line().group), &account(1));

    peer.inbox.clear();
    peer.grants_registrations = true;
    const sip_text leaving = next("REGISTER", backup);
    EXPECT_EQ(waited, 10s);
    EXPECT_EQ(leaving.header("Expires"), "0");
    backup.respond(leaving, 200);
    EXPECT_FALSE(next("REGISTER", backup));
    EXPECT_EQ(get_registered_alias(line().group), &account(0));
}

TEST_F(with_backup, the_lines_are_disconnected_only_when_every_server_is_gone)
{
    peer.respond(next("REGISTER"), 200);
    EXPECT_TRUE(next("REGISTER", backup));
    run_for(31s);
    EXPECT_EQ(line().state, line_state::idle);
    run_for(2s);
    EXPECT_EQ(line().state, line_state::idle_error);

    // The first server comes back while the backup's REGISTER is still unanswered.
    peer.grants_registrations = true;
    for (int second = 0; second < 100; ++second) {
        run_for(1s);
        ASSERT_TRUE(second < 10 || line().state == line_state::idle) << second;
    }
}

TEST_F(with_backup, a_backup_with_an_expiry_of_0_serves_without_registering)
{
    account(1).expiry = 0s;
    run_for(33s);
    EXPECT_EQ(line().state, line_state::idle);
    EXPECT_THAT(backup.inbox, IsEmpty());
}

TEST_F(with_backup, whatever_the_servers_have_said_the_agent_registers_once_they_behave)
{
    configure({"SIP_CONTACT0_DIAL_DIGITS_2=210", "SIP_CONTACT1_DIAL_DIGITS_2=211"});
    constexpr int statuses[] = {no_response, 100, 200, 200, 302, 401, 403, 407, 409, 423, 503};
    const texts headers{"Expires: 0",
                        "Expires: 40",
                        "Min-Expires: 50",
                        "Min-Expires: 0",
                        challenge("n").headers[0],
                        "WWW-Authenticate: Digest",
                        "Contact: *"};
    for (unsigned seed = 0; seed < 10; ++seed) {
        SCOPED_TRACE(seed);
        std::minstd_rand random{seed + 1};
        const auto pick = [&](const auto& from) { return from[random() % std::size(from)]; };
        peer.grants_registrations = backup.grants_registrations = false;
        ASSERT_EQ(init({"--syscfg", "--backup_svr", "--noalive"}), 0);
        for (int step = 0; step < 40; ++step) {
            run_for(pick(std::array{1s, 1s, 5s, 33s}));
            for (sip_peer* server : {&peer, &backup}) {
                for (const sip_text& request : std::exchange(server->inbox, {})) {
                    if (const int status = pick(statuses); status != no_response)
                        server->respond(request, status, {{pick(headers)}});
                }
            }
        }

        // Only one of the two ever answers again.
        const int survivor = static_cast<int>(seed % 2);
        (survivor == 0 ? peer : backup).grants_registrations = true;
        run_for(400s);
        EXPECT_EQ(get_registered_alias(line().group), &account(survivor));
        EXPECT_EQ(line().state, line_state::idle);
        peer.inbox.clear();
        backup.inbox.clear();
    }
}

} // namespace
} // namespace gw::test
