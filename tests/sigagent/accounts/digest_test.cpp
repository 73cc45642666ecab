/*
 * Checks the digest calculation against a published example, then the Authorization headers that
 * the agent builds from a server's challenge. The first two tests call the hash functions directly
 * through two helpers with fixed input; the others need a started agent and its account.
 */
#include "sigagent/sipstack/fields.h"
#include "tests/sigagent/accounts/fixture.h"

namespace gw::test {
namespace {

using namespace sigagent;

constexpr char rfc_nonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

std::string rfc_ha1(const char* algorithm)
{
    // The nonce and client nonce matter for the session form of the algorithm alone; plain MD5
    // leaves them out of this hash.
    return DigestCalcHA1(algorithm, "Mufasa", "testrealm@host.com", "Circle Of Life", rfc_nonce,
                         "0a4f113b");
}

std::string rfc_response(const char* qop, const char* entity_hash = "")
{
    return DigestCalcResponse(rfc_ha1("MD5"), rfc_nonce, "00000001", "0a4f113b", qop, "GET",
                              "/dir/index.html", entity_hash);
}

TEST(digest, the_example_of_rfc_2617)
{
    // An empty algorithm name means MD5, as in a challenge that names none.
    EXPECT_EQ(rfc_ha1(""), "939e7578ed9e3c518a452acee763bce9");
    EXPECT_EQ(rfc_response("auth"), "6629fae49393a05397450978507c4ef1");
}

// The expected values are from Python's hashlib.
TEST(digest, the_other_forms_of_the_same_example)
{
    // Without qop the nonce count and client nonce do not enter the response.
    EXPECT_EQ(rfc_response(""), "670fd8c2df070c60b045671b8b24ff02");
    EXPECT_EQ(rfc_response("auth-int", "d41d8cd98f00b204e9800998ecf8427e"),
              "5e6610ecf9ba3017a4870ad48e3ad30b");
    // The name is matched without regard to case: the standard writes MD5-sess.
    EXPECT_EQ(rfc_ha1("MD5-Sess"), "71f45625a6e5fcdd072ce44e8e101a01");
}

using credentials = account_test;

TEST_F(credentials, they_hold_what_the_challenge_asks_for)
{
    // `offered` is appended to the challenge and `rest` is the pattern for what must follow the
    // response. An unknown qop is treated as none, the first known one is chosen, and it is sent
    // back in lower case.
    const struct {
        const char* offered;
        const char* rest;
    } cases[] = {
        {"", ""},
        {", qop=\"token\"", ""},
        {", algorithm=MD5, opaque=\"o\"", ", algorithm=MD5, opaque=\"o\""},
        {", qop=\"auth,auth-int\"", ", cnonce=\"[0-9a-f]{8}\", qop=auth, nc=00000001"},
        {", qop=\"AUTH-INT,auth\"", ", cnonce=\"[0-9a-f]{8}\", qop=auth-int, nc=00000001"},
    };
    for (const auto& c : cases) {
        // A new start for each case brings the nonce count back to 00000001.
        boot();
        sip_text request = next("REGISTER");
        ms_after(request, 401, {{challenge("n").headers[0] + c.offered}});
        // The pattern must match the whole header, so an extra parameter fails too.
        EXPECT_THAT(request.header("Authorization"),
                    MatchesRegex(format("Digest username=\"login\", realm=\"home\", nonce=\"n\", "
                                        "uri=\"sip:%s\", response=\"[0-9a-f]{32}\"%s",
                                        peer.address().c_str(), c.rest)));
    }
}

TEST_F(credentials, auth_int_covers_the_body)
{
    boot();
    auto request = osip_make<osip_message_t>();
    request->sip_method = osip_text("INVITE");
    // release() hands the address over to the message; otherwise it would be freed at the end of
    // this statement.
    request->to = osip_read<osip_to_t>("Bob <sip:b%22ob@there:5070>").release();
    set_body(*request, "text/plain", "abc");
    const auto offer =
        osip_read<osip_www_authenticate_t>(R"(Digest realm="home", nonce="n", qop="auth-int")");

    const std::string made = osip_print(
        create_auth(offer.get(), *request, account(), digest_uri::to, first_contact(account()))
            .get());
    // The escaped quote must stay escaped, since a bare one would end the quoted value early. The
    // port is left out.
    EXPECT_EQ(digest_field(made, "uri"), "sip:b%22ob@there");
    // The client nonce is not known beforehand, so it is read back from the header. The URI hashed
    // must be the one sent.
    EXPECT_EQ(digest_field(made, "response"),
              DigestCalcResponse(DigestCalcHA1("", "login", "home", "secret", "", ""), "n",
                                 "00000001", digest_field(made, "cnonce"), "auth-int", "INVITE",
                                 "sip:b%22ob@there", "900150983cd24fb0d6963f7d28e17f72"));
}

} // namespace
} // namespace gw::test
