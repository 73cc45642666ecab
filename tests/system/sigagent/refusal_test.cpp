// What the real agent answers when it cannot take a request: a full line refuses a new call as
// busy, and every status goes out with its phrase.
#include "common/text.h"
#include "tests/sigagent/support/sip_peer.h"
#include "tests/system/sigagent/gateway.h"

#include <gmock/gmock.h>

#include <map>
#include <set>

namespace gw::test {
namespace {

// The phrases of RFC 3261 section 21 and of RFC 6665 for the codes that these tests provoke.
const std::map<int, std::string> rfc_phrases = {
    {100, "Trying"},
    {180, "Ringing"},
    {200, "OK"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {482, "Loop Detected"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {489, "Bad Event"},
    {500, "Server Internal Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {603, "Decline"},
    {606, "Not Acceptable"},
};

constexpr int final_status = 200; // and above

// A party that keeps the start line of every response that the agent sends it.
class far_party {
public:
    explicit far_party(uint16_t agent_port) : sip_{loopback(agent_port), [] {}} {}

    // Its own Call-ID, as a phone's is: the test peer counts its Call-IDs from the same start.
    far_call dialog(const std::string& to = "200")
    {
        far_call call = sip_.new_call(to);
        call.call_id += format(".%u", sip_.port());
        return call;
    }

    far_call invite(const std::string& body = audio_sdp{}.text())
    {
        far_call call = dialog();
        request(call, "INVITE", {.body = body});
        return call;
    }

    sip_text request(far_call& call, const std::string& method, const sip_extras& extras = {})
    {
        return sip_.request(call, method, extras);
    }

    void send(const std::string& datagram) { sip_.send(datagram); }
    void cancel(const far_call& call) { sip_.cancel(call); }

    // The first response of that kind ("486"), or the first final one, to the dialog's latest
    // request. A final response to an INVITE is acknowledged unless the caller never does.
    sip_text response(far_call& call, std::string_view kind = {}, bool acknowledged = true)
    {
        sip_text found;
        eventually([&] {
            take_arrivals();
            const auto it = std::find_if(inbox_.begin(), inbox_.end(), [&](const sip_text& m) {
                return m.header("Call-ID") == call.call_id && m.cseq() == call.cseq &&
                       (kind.empty() ? leading_int(m.kind()) >= final_status : m.kind() == kind);
            });
            if (it == inbox_.end())
                return false;
            found = *it;
            inbox_.erase(it);
            return true;
        });
        if (acknowledged && found.cseq_method() == "INVITE" &&
            leading_int(found.kind()) >= final_status) {
            sip_.inbox.push_back(found);
            sip_.ack(call);
        }
        return found;
    }

    const std::set<std::string>& start_lines() const { return start_lines_; }

private:
    void take_arrivals()
    {
        sip_.receive();
        for (sip_text& message : std::exchange(sip_.inbox, {})) {
            if (!message.raw.starts_with("SIP/"))
                continue; // the agent's own requests
            start_lines_.insert(message.start_line());
            inbox_.push_back(std::move(message));
        }
    }

    sip_peer sip_;
    std::deque<sip_text> inbox_;
    std::set<std::string> start_lines_;
};

std::string status_line(int status)
{
    const auto phrase = rfc_phrases.find(status);
    return format("SIP/2.0 %d %s", status,
                  phrase == rfc_phrases.end() ? "(not in this table)" : phrase->second.c_str());
}

// Every response that the party got is one of those codes, with its phrase.
void expect_phrases(const far_party& party, const std::set<int>& codes)
{
    std::set<int> seen;
    for (const std::string& line : party.start_lines()) {
        const int status = leading_int(std::string_view{line}.substr(line.find(' ') + 1));
        EXPECT_EQ(line, status_line(status));
        seen.insert(status);
    }
    EXPECT_EQ(seen, codes);
}

struct busy_case {
    const char* name;
    std::vector<std::string> options;
    int busy;
    bool waits;                // the first call beyond the line waits beside it
    std::set<int> to_stranger; // whose call takes the line
};

void PrintTo(const busy_case& c, std::ostream* out)
{
    *out << c.name;
}

class full_line : public gateway_test, public testing::WithParamInterface<busy_case> {};

// A stranger's INVITE, answered and never acknowledged, holds the only line. A new call waits
// beside it while the options let calls wait, up to the limit; then each one is refused as busy,
// never with a 500. So is an INVITE that carries the Call-ID and tag of a call that the agent
// holds, but not our tag: it is no re-INVITE (RFC 3261 section 12.2.2), and the agent could not
// tell it from that call.
TEST_P(full_line, refuses_a_new_call_as_busy)
{
    const busy_case& chosen = GetParam();
    start("", chosen.options);
    far_party stranger{sip_port()};
    far_call taken = stranger.invite();
    ASSERT_TRUE(answers());
    EXPECT_EQ(stranger.response(taken, {}, false).kind(), "200");

    far_party caller{sip_port()};
    far_party& holder = chosen.waits ? caller : stranger;
    far_call held = chosen.waits ? caller.invite() : taken;
    if (chosen.waits) {
        EXPECT_TRUE(caller.response(held, "180"));
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        far_call call = caller.invite();
        EXPECT_EQ(caller.response(call).kind(), std::to_string(chosen.busy)) << attempt;
    }
    holder.request(held, "INVITE", {.body = audio_sdp{.port = 4400}.text()});
    EXPECT_EQ(holder.response(held).kind(), std::to_string(chosen.busy));

    const std::set<int> provisional = chosen.waits ? std::set{100, 180} : std::set<int>{};
    std::set<int> to_caller = provisional;
    to_caller.insert(chosen.busy);
    expect_phrases(caller, to_caller);
    expect_phrases(stranger, chosen.to_stranger);
}

const busy_case busy_cases[] = {
    {"calls_wait", {}, 486, true, {100, 180, 200}},
    {"no_waiting", {"--nowait"}, 486, false, {100, 180, 200, 486}},
    // Which sends no 180 without early media.
    {"gateway_operation", {"--nowait", "--gateway", "2"}, 503, false, {100, 200, 503}},
};
INSTANTIATE_TEST_SUITE_P(each, full_line, testing::ValuesIn(busy_cases),
                         [](const auto& info) { return std::string{info.param.name}; });

class phrases : public gateway_test {};

// Every status that the agent sends for what a phone, a server or a scanner may ask carries the
// phrase that the RFCs give it.
TEST_F(phrases, every_status_goes_out_with_its_phrase)
{
    start();
    far_party far{sip_port()};
    const auto final_of = [&](far_call call, const std::string& method,
                              const sip_extras& extras = {}) {
        far.request(call, method, extras);
        return leading_int(far.response(call).kind());
    };
    const std::string offer = audio_sdp{}.text();
    EXPECT_EQ(final_of(far.dialog(), "OPTIONS"), 200);
    EXPECT_EQ(final_of(far.dialog("999"), "OPTIONS"), 404);
    EXPECT_EQ(final_of(far.dialog(), "SUBSCRIBE", {{"Event: presence"}}), 489);
    EXPECT_EQ(final_of(far.dialog(), "PUBLISH"), 405);
    EXPECT_EQ(final_of(far.dialog(), "SURVEY"), 501);
    EXPECT_EQ(final_of(far.dialog(), "BYE"), 481);
    far_call stray = far.dialog();
    stray.remote += ";tag=unknown";
    EXPECT_EQ(final_of(stray, "INVITE", {.body = offer}), 400);
    EXPECT_EQ(final_of(far.dialog(), "INVITE", {.body = audio_sdp{.payloads = "9"}.text()}), 606);
    far_call no_such_line = far.dialog();
    no_such_line.target += ";port=2";
    EXPECT_EQ(final_of(no_such_line, "INVITE", {.body = offer}), 403);

    // A call that rings: a re-INVITE in its early dialog must wait, the same INVITE come another
    // way is merged, and one more INVITE of the caller is a call that the line cannot take.
    far_call ringing = far.invite();
    ASSERT_TRUE(told("rg"));
    far_call early = ringing;
    early.remote = far.response(ringing, "180").header("To");
    EXPECT_EQ(final_of(early, "INVITE", {.body = offer}), 500);
    far_call merged = ringing;
    merged.invite.raw.replace(merged.invite.raw.find("branch=") + 7, 0, "other");
    far.send(merged.invite.raw);
    EXPECT_EQ(far.response(merged).kind(), "482");
    far_call again = ringing;
    again.cseq = early.cseq;
    EXPECT_EQ(final_of(again, "INVITE", {.body = offer}), 486);
    ui("hu 603");
    EXPECT_EQ(far.response(ringing).kind(), "603");

    const std::pair<const char*, int> refusals[] = {{"DND", 480}, {"hu", 486}, {"", 487}};
    for (const auto& [command, status] : refusals) {
        far_call call = far.invite();
        ASSERT_TRUE(told("rg"));
        if (*command)
            ui(command);
        else
            far.cancel(call);
        EXPECT_EQ(far.response(call, std::to_string(status)).kind(), std::to_string(status));
    }
    expect_phrases(
        far, {100, 180, 200, 400, 403, 404, 405, 480, 481, 482, 486, 487, 489, 500, 501, 603, 606});
}

} // namespace
} // namespace gw::test
