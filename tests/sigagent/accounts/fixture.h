// An agent whose server answers only as the test says, and that runs until its next request.
#pragma once

#include "common/text.h"
#include "sigagent/ua/auth.h"
#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

#include <set>

namespace gw::test {

using sigagent::line_state;
using sigagent::registration;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

inline sip_extras challenge(const std::string& nonce, const char* header = "WWW-Authenticate")
{
    return {{format("%s: Digest realm=\"home\", nonce=\"%s\"", header, nonce.c_str())}};
}

class account_test : public testing::Test, public agent_rig {
protected:
    explicit account_test(int lines = 1) : agent_rig{lines} { peer.grants_registrations = false; }

    // Number 200 at the peer. Nothing is answered yet.
    void boot(const texts& options = {})
    {
        texts all{"-s", peer.address(), "-u", "200", "-l", "login", "-p", "secret", "--noalive"};
        all.insert(all.end(), options.begin(), options.end());
        ASSERT_EQ(init(all), 0);
    }

    void boot_registered(const texts& options = {})
    {
        boot(options);
        peer.respond(next("REGISTER"), 200);
        take_ui();
    }

    // Account `id` of group 0, with the number 200 + id.
    static void configure_account(int id, const sip_peer& server)
    {
        configure({"SIP_GROUP_NUM=1", format("SIP_CONTACT%d_GROUP=0", id),
                   format("SIP_CONTACT%d_DIAL_DIGITS=%d", id, 200 + id),
                   format("SIP_CONTACT%d_SERVER=%s", id, server.address().c_str())});
    }

    sip_peer& add_server()
    {
        sip_peer& server = add_peer();
        server.grants_registrations = false;
        return server;
    }

    // The next such request that is no retransmission, if one comes within two hours. `waited` is
    // then the time that passed, to a tenth of a second.
    sip_text next(std::string_view method) { return next(method, peer); }
    sip_text next(std::string_view method, sip_peer& server)
    {
        const monotonic_time start = clock.now();
        for (settle(); clock.now() < start + 2h; settle()) {
            while (sip_text request = server.take(method)) {
                using tenths = std::chrono::duration<int64_t, std::deci>;
                waited = std::chrono::round<tenths>(clock.now() - start);
                if (seen_.insert(request.header("Via")).second)
                    return request;
            }
            sigagent::app_run_once(*agent, 2h);
            clock.advance(250us);
        }
        waited = never;
        return {};
    }

    // Answers `request`, and puts the next of its kind in its place. Returns the time between them.
    int64_t ms_after(sip_text& request, int status, const sip_extras& extras = {})
    {
        if (status != no_response)
            peer.respond(request, status, extras);
        request = next(request.kind());
        return waited.count();
    }

    sigagent::alias& account(int id = 0) { return *get_alias_by_id(line().group, id); }
    std::string own_address() const { return endpoint_text(loopback(sip_port)); }
    // The Contact that the number registers: with the key that calls to it carry.
    std::string own_binding(const std::string& user = "200") const
    {
        return format("<sip:%s@%s;bindkey=%s>", user.c_str(), own_address().c_str(),
                      agent->phone.binding_key.c_str());
    }

    static constexpr int no_response = 0;
    static constexpr std::chrono::milliseconds never{-1};
    std::chrono::milliseconds waited{};

private:
    std::set<std::string> seen_;
};

// The value of a parameter of digest credentials, without its quotes.
inline std::string digest_field(const std::string& credentials, const std::string& name)
{
    const size_t at = credentials.find(' ' + name + '=');
    if (at == std::string::npos)
        return "";
    std::string value = credentials.substr(at + name.size() + 2);
    value = value.substr(0, value.find(','));
    std::erase(value, '"');
    return value;
}

// Whether a server that knows the password "secret" would accept the request.
inline bool is_authorised(const sip_text& request, const char* header = "Authorization")
{
    const auto field = [&](const char* name) { return digest_field(request.header(header), name); };
    const std::string ha1 = sigagent::DigestCalcHA1("", "login", "home", "secret", "", "");
    return field("username") == "login" &&
           field("response") == sigagent::DigestCalcResponse(ha1, field("nonce"), field("nc"),
                                                             field("cnonce"), field("qop"),
                                                             request.kind(), field("uri"), "");
}

} // namespace gw::test
