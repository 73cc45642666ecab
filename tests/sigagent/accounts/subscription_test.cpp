#include "tests/sigagent/accounts/fixture.h"

namespace gw::test {
namespace {

class subscribing : public account_test {
protected:
    sip_text first_subscribe(texts options = {})
    {
        options.insert(options.end(), {"--mwi", "1"});
        peer.grants_registrations = true;
        boot(options);
        return next("SUBSCRIBE");
    }
};

TEST_F(subscribing, it_waits_for_the_registration)
{
    boot({"--mwi", "1"});
    const sip_text registering = next("REGISTER");
    run_for(8s);
    EXPECT_FALSE(peer.take("SUBSCRIBE"));
    peer.respond(registering, 200);
    const sip_text request = next("SUBSCRIBE");
    EXPECT_EQ(waited, 4s);
    EXPECT_EQ(request.header("Call-ID"), registering.header("Call-ID"));
    EXPECT_EQ(request.cseq(), registering.cseq() + 1);
}

TEST_F(subscribing, it_is_refreshed_in_its_dialog_at_half_of_the_grant)
{
    sip_text request = first_subscribe({"--exp-mode", "1"});
    EXPECT_EQ(waited, 2s);
    EXPECT_EQ(request.tag("To"), "");
    const std::string from = request.header("From");

    EXPECT_EQ(ms_after(request, 200), 1'800'000);
    EXPECT_EQ(request.tag("To"), "far");
    EXPECT_EQ(request.header("From"), from);
    EXPECT_EQ(ms_after(request, 200, {{"Expires: 100"}}), 50'000);
    EXPECT_EQ(ms_after(request, 200, {{"Expires: 0"}}), 10'000);
    EXPECT_EQ(request.header("Expires"), "100");

    ms_after(request, 481);
    EXPECT_EQ(request.tag("To"), "");
}

TEST_F(subscribing, five_challenges_in_a_row_are_answered_and_the_sixth_is_a_failure)
{
    sip_text request = first_subscribe({"--obdproxy", peer.address()});
    for (int round = 1; round <= 2; ++round) {
        for (int answered = 0; answered < 5; ++answered) {
            const int cseq = request.cseq();
            EXPECT_EQ(ms_after(request, 401, challenge("n")), 0);
            EXPECT_TRUE(is_authorised(request));
            EXPECT_EQ(request.cseq(), cseq + 1);
        }
        EXPECT_EQ(digest_field(request.header("Authorization"), "uri"), "sip:200@127.0.0.1");
        EXPECT_EQ(request.header("Event"), "message-summary");
        EXPECT_THAT(request.headers("Route"), ElementsAre("<sip:" + peer.address() + ";lr>"));
        EXPECT_EQ(ms_after(request, 401, challenge("n")), 5'000 + round * 10'000);
    }
    EXPECT_EQ(ms_after(request, 401), 5'000 + 30'000) << "a 401 without a challenge";
}

TEST_F(subscribing, failures_back_off_and_a_refusal_ends_it)
{
    sip_text request = first_subscribe();
    EXPECT_EQ(ms_after(request, no_response), 32'000 + 10'000);
    // The server answers at once, and its transaction ends 5 s later.
    for (int failures = 2; failures <= 28; ++failures)
        EXPECT_EQ(ms_after(request, 500), 5'000 + failures * 10'000) << failures;
    EXPECT_EQ(ms_after(request, 500), 5'000 + 290'000) << "the 29th failure";
    for (const char* failure : {"the 30th failure", "the 31st failure", "the 32nd failure"})
        EXPECT_EQ(ms_after(request, 500), 5'000 + 3'600'000) << failure;
    ms_after(request, 200);
    EXPECT_EQ(ms_after(request, 480), 5'000 + 10'000);
    EXPECT_EQ(ms_after(request, 403), never.count());

    request = first_subscribe();
    EXPECT_EQ(ms_after(request, 405), never.count());
}

} // namespace
} // namespace gw::test
