// An agent in a call test. Whatever the test did, nothing of its calls may be left at the end.
#pragma once

#include "common/text.h"
#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

namespace gw::test {

using sigagent::line_state;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testing::StartsWith;

inline const std::string offer = audio_sdp{}.text();
inline const std::string fax_sdp = "v=0\r\no=peer 1 2 IN IP4 127.0.0.1\r\ns=-\r\n"
                                   "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=image 4400 udptl t38\r\n";
inline const sip_extras proxy_challenge{{R"(Proxy-Authenticate: Digest realm="r", nonce="n")"}};

class call_test : public testing::Test, public agent_rig {
protected:
    explicit call_test(int lines = 1) : agent_rig{lines}, lines_{static_cast<size_t>(lines)} {}

    void TearDown() override
    {
        if (!agent)
            return;
        for (size_t i = 0; i < lines_; ++i) {
            ui("hu", i);
            // A held call outlasts the hang-up; taking it back and hanging up again ends it.
            while (!line(i).pending_calls.empty() && retrieves_++ < 5) {
                ui(":retrieve", i);
                ui("hu", i);
            }
        }
        run_for(100s);
        for (size_t i = 0; i < lines_; ++i) {
            EXPECT_EQ(line(i).state, line_state::idle);
            EXPECT_EQ(vox(i).media_sessions(), 0U);
            EXPECT_TRUE(line(i).ct_sessions.empty());
        }
        EXPECT_EQ(sigagent::sip_transaction_count(agent->phone.stack), 0U);
    }

    sip_text dial(const std::string& number = "100")
    {
        ui("hd");
        ui(number);
        return peer.take("INVITE");
    }

    // Sends the request, and returns its final response.
    sip_text ask(far_call& call, const std::string& method, const sip_extras& extras = {})
    {
        peer.request(call, method, extras);
        if (method == "INVITE")
            return peer.ack(call);
        const auto found = std::find_if(peer.inbox.begin(), peer.inbox.end(), [&](const auto& m) {
            return m.raw.starts_with("SIP/") && m.cseq_method() == method;
        });
        return found == peer.inbox.end() ? sip_text{} : peer.take(found->kind(), method);
    }

    sip_text ask_outside(const std::string& method, const sip_extras& extras = {},
                         const std::string& to = "200", const std::string& from = "100")
    {
        far_call call = peer.new_call(to, from);
        return ask(call, method, extras);
    }

    // Challenges the request and each one that repeats it. Returns the repeats.
    std::vector<sip_text> challenge_until_it_stops(sip_text request)
    {
        std::vector<sip_text> repeats;
        while (repeats.size() < 20) {
            peer.respond(request, 407, proxy_challenge);
            request = peer.take(request.kind());
            if (!request)
                break;
            repeats.push_back(request);
        }
        return repeats;
    }

    // One group of one line, served by an account for each id, with the number 200 + id.
    void start_with_accounts(std::initializer_list<int> ids, const texts& options)
    {
        configure({"SIP_GROUP_NUM=1", "SIP_REGISTRAR=" + peer.address()});
        for (const int id : ids) {
            configure({format("SIP_CONTACT%d_GROUP=0", id),
                       format("SIP_CONTACT%d_DIAL_DIGITS=%d", id, 200 + id)});
        }
        texts all{"--syscfg"};
        all.insert(all.end(), options.begin(), options.end());
        start(all);
    }

private:
    size_t lines_;
    int retrieves_ = 0;
};

class two_line_test : public call_test {
protected:
    two_line_test() : call_test{2} {}
};

} // namespace gw::test
