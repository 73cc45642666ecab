// A user and a far end who both do anything at any time. Afterwards the line must be as good as
// new.
#include "tests/sigagent/line/line_fixture.h"

#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace gw::test {
namespace {

constexpr int moves_per_walk = 120;

// Longer than every time-out that can follow another.
constexpr auto all_time_outs = 8min;

// One call as the far end sees it.
struct leg {
    // calling: the far end has invited the line and got no final answer. called: the line has
    // invited the far end. up: answered with 200. over: ended by a BYE or a refusal. A called leg
    // that the far end refuses stays called, which no check looks at.
    enum { calling, called, up, over } stage;
    far_call call;
};

// Keeps its own account of the calls in legs_ and compares it with the line after every move. The
// parameters are the mode and one more option for the agent.
class random_walk : public line_fixture,
                    public testing::WithParamInterface<std::tuple<int, const char*>> {
protected:
    // The seed decides all random choices, so a failed walk can be repeated. A failure ends the
    // loop, and story_ then ends with the move that led to it.
    void walk(unsigned seed)
    {
        random_.seed(seed);
        story_ = format("seed %u:", seed);
        vary_settings();
        for (int i = 0; i < moves_per_walk && !HasFailure(); ++i) {
            move();
            // The inbox has to be read before the check: legs_ learns of answers and BYEs there
            // and would otherwise lag behind the line.
            read_inbox();
            check_calls();
        }
        wind_down();
    }

    size_t live_timers()
    {
        return static_cast<size_t>(
            std::count_if(agent->timers.items.items.begin(), agent->timers.items.items.end(),
                          [](const auto& timer) { return static_cast<bool>(timer->record); }));
    }

    std::string story_;

private:
    // Not a distribution, whose results differ between libraries.
    size_t below(size_t limit) { return random_() % limit; }
    bool one_in(size_t n) { return below(n) == 0; }

    template <typename T>
    T any_of(std::initializer_list<T> choices)
    {
        return choices.begin()[below(choices.size())];
    }

    void note(const std::string& what)
    {
        story_ += format("\n[%d] %s", static_cast<int>(state()), what.c_str());
    }

    // Changes the running agent between walks, when the last one has left the line idle and
    // without calls.
    void vary_settings()
    {
        sigagent::settings& config = agent->settings;
        config.gi_max_pending_call = any_of({2, 3, 4});
        config.gi_user_type = any_of({0, 2});
        config.gi_auto_idle = any_of({0ms, 500ms});
        config.gi_caller_drop_call_exp = any_of({0ms, 20'000ms});
        for (bool* option : {&config.gi_dispatch, &config.gi_pending_lbc, &config.gi_cs_phone,
                             &config.gi_virtual_rb_tone, &config.gi_early_media})
            *option = one_in(3);
    }

    // Of the 11 entries four respond, three press a likely key, two send a request, one presses
    // any key and one lets time pass.
    void move()
    {
        (this->*any_of({&random_walk::press_likely_key, &random_walk::press_likely_key,
                        &random_walk::press_likely_key, &random_walk::press_any_key,
                        &random_walk::respond, &random_walk::respond, &random_walk::respond,
                        &random_walk::respond, &random_walk::send_request,
                        &random_walk::send_request, &random_walk::let_time_pass}))();
    }

    void press_key(const std::string& key)
    {
        note("ui " + key);
        ui(key);
    }

    // Keeps the walk among the states that have calls.
    void press_likely_key()
    {
        using enum line_state;
        switch (state()) {
        case idle:
        case ringing:
        case retrieving:
        case local_ringing:
            return press_key("hd");
        case dial:
        case ct_dial:
            return press_key("300");
        case connected:
            return press_key(any_of({"hf", ":hold", ":transfer", ":transfer", ":conf", "hu"}));
        case dialing:
        case remote_ringing:
        case remote_in_prog:
            // While the line waits for the called party, only the far end can bring the call on,
            // so a response takes the place of a key.
            return respond();
        case logout:
            return press_key(":login");
        case hw_fail:
            return press_key("HWOK");
        default:
            return press_key(any_of({"hu", "hf", ":hold"}));
        }
    }

    void press_any_key()
    {
        if (const leg* chosen = any_leg(); chosen && one_in(8))
            return press_key(any_of({"hd ", "hf1 ", ":retrieve1 "}) + chosen->call.call_id);
        press_key(any_of(
            {"hd",        "hu",         "hu 603",     "hf",         "hf1",        "hf3",
             "5",         "400#",       ":hold",      ":transfer",  ":btransfer", ":conf",
             ":retrieve", ":logout",    "ced",        "DND",        "HWF",        "INFO PTT=ACTIVE",
             "dtmfmute",  "DISPATCH 1", "DISPATCH 2", "DISPATCH 3", "DISPATCH 4", "DISPATCH 5"}));
    }

    void let_time_pass()
    {
        if (one_in(30)) {
            note("vox restarts");
            vox().stop();
            vox().start();
        }
        peer.grants_registrations = !one_in(5);
        // The long waits cross known limits: 33 s the 32 s of a SIP transaction, 185 s the three
        // minutes that a call may ring.
        const auto time = any_of({50ms, 600ms, 2100ms, 2100ms, 2100ms, 33'000ms, 185'000ms});
        note(format("wait %d ms", static_cast<int>(time.count())));
        run_for(time);
    }

    // A called leg is left out, since the far end moves it on through respond(). A null result
    // means that no leg is live.
    leg* any_leg()
    {
        std::vector<leg*> live;
        for (leg& l : legs_) {
            if (l.stage == leg::calling || l.stage == leg::up)
                live.push_back(&l);
        }
        return live.empty() ? nullptr : live[below(live.size())];
    }

    leg* leg_of(const std::string& call_id)
    {
        for (leg& l : legs_) {
            if (l.call.call_id == call_id)
                return &l;
        }
        return nullptr;
    }

    // Half of the offers are plain audio and a fifth are holds. The rest are an empty body, which
    // leaves the offer to the line's answer, a text that is no SDP, and a payload type of 99.
    std::string any_offer()
    {
        const std::string audio = audio_sdp{}.text();
        return any_of<std::string>({audio, audio, audio, audio, audio, hold_sdp, hold_sdp, "",
                                    "not sdp", audio_sdp{.payloads = "99"}.text()});
    }

    void place_call(const leg* replaced)
    {
        sip_extras extras{.body = any_offer()};
        // remote is the agent's side as the far end sees it, and Replaces wants the tag of its
        // receiver as to-tag, so remote gives the to-tag and local the from-tag. Each value is
        // wrapped in a header of a tiny message, because tag() reads a tag from a named header.
        if (replaced)
            extras.headers = {"Replaces: " + replaced->call.call_id +
                              ";to-tag=" + sip_text{"\nT: " + replaced->call.remote}.tag("T") +
                              ";from-tag=" + sip_text{"\nF: " + replaced->call.local}.tag("F")};
        note("INVITE " + (replaced ? extras.headers[0] : "") + describe(extras.body));
        legs_.push_back({leg::calling, peer.invite(extras)});
        story_ += " " + legs_.back().call.call_id;
    }

    static std::string describe(const std::string& body)
    {
        if (body == audio_sdp{}.text())
            return " audio";
        return body == hold_sdp ? " hold" : " odd body " + std::to_string(body.size());
    }

    void send_request()
    {
        leg* l = any_leg();
        if (!l || one_in(4))
            return place_call(one_in(4) ? l : nullptr);
        // A calling leg has no established call for requests to go into, so it can only be
        // cancelled.
        if (l->stage == leg::calling || one_in(6))
            return hang_up(*l);

        const std::string method =
            any_of({"INVITE", "INVITE", "REFER", "NOTIFY", "NOTIFY", "INFO"});
        note(method + " " + l->call.call_id);
        if (method == "NOTIFY")
            return report_transfer(l->call, any_of({100, 200, 200, 486, 503}));
        sip_extras extras;
        if (method == "REFER")
            extras.headers = {"Refer-To: <" + uri("500") + ">"};
        if (method == "INVITE")
            story_ += describe(extras.body = any_offer());
        peer.request(l->call, method, extras);
    }

    void hang_up(leg& l)
    {
        note((l.stage == leg::calling ? "CANCEL " : "BYE ") + l.call.call_id);
        // After a CANCEL the leg stays calling until its final response is read, because a 200 may
        // have crossed it. A BYE ends the leg at once.
        if (l.stage == leg::calling)
            return peer.cancel(l.call);
        l.stage = leg::over;
        peer.request(l.call, "BYE");
    }

    void respond()
    {
        // The agent has stopped listening to the older ones.
        std::erase_if(unanswered_,
                      [&](const sip_text& r) { return clock.now() - r.arrived > 30s; });
        if (unanswered_.empty())
            return send_request();
        const auto at = unanswered_.begin() + static_cast<ptrdiff_t>(below(unanswered_.size()));
        // Copied, since the erase below invalidates the iterator.
        const sip_text request = *at;
        const int status = request.kind() == "INVITE"
                               ? any_of({100, 180, 180, 183, 200, 200, 200, 200, 200, 200, 200, 302,
                                         407, 486, 488, 503})
                               : any_of({200, 200, 202, 202, 202, 407, 403, 603});
        // A provisional status keeps the request in the list, so a later move can answer it again:
        // 180 first, then perhaps 200.
        if (status >= 200)
            unanswered_.erase(at);

        sip_extras extras;
        if (request.kind() == "INVITE" && (status == 183 || status == 200))
            extras.body = one_in(4) ? any_offer() : audio_sdp{}.text();
        if (status == 407)
            extras.headers = {"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\""};
        note(format("%d to %s %s", status, request.header("CSeq").c_str(),
                    request.header("Call-ID").c_str()) +
             describe(extras.body));

        leg* l = leg_of(request.header("Call-ID"));
        // take_request() gives each INVITE a leg, so l is not null where it is read. Only the 200
        // that opens a call replaces the leg; a re-INVITE in a call that is up is answered like
        // other requests.
        const bool opens_call = request.kind() == "INVITE" && l->stage == leg::called;
        if (opens_call && status == 200)
            *l = {leg::up, peer.answer(request, extras)};
        else
            peer.respond(request, status, extras);
    }

    void read_inbox()
    {
        while (!peer.inbox.empty()) {
            const sip_text message = peer.inbox.front();
            leg* l = leg_of(message.header("Call-ID"));
            const bool is_final = message.raw.starts_with("SIP/") && message.kind() >= "200";
            if (l && is_final && message.header("CSeq") == l->call.invite.header("CSeq")) {
                if (l->stage == leg::calling)
                    l->stage = message.kind() == "200" ? leg::up : leg::over;
                // An INVITE without a body gets its offer in the 200, so the ACK must bring the
                // answer. ack() also takes the response out of the inbox, which is why this path
                // does not pop it.
                peer.ack(l->call,
                         {.body = l->call.invite.body().empty() ? audio_sdp{}.text() : ""});
                continue;
            }
            peer.inbox.pop_front();
            // A repeated request has the same Via and is taken once. The method is part of the key
            // because a CANCEL, or the ACK to a refusal, shares the Via of its INVITE.
            if (!message.raw.starts_with("SIP/") &&
                seen_.insert(message.header("Via") + message.kind()).second)
                take_request(message, l);
        }
    }

    void take_request(const sip_text& request, leg* l)
    {
        const std::string method = request.kind();
        if (method == "INVITE" && !l)
            legs_.push_back({leg::called, {.call_id = request.header("Call-ID")}});
        if (method == "BYE" && l)
            l->stage = leg::over;
        if (method != "ACK")
            unanswered_.push_back(request);
        if (method != "ACK")
            story_ += " <" + method;
    }

    std::vector<const sigagent::call*> kept_calls()
    {
        std::vector<const sigagent::call*> all{line().cur_call.get()};
        for (const auto& c : line().pending_calls)
            all.push_back(&c);
        for (const auto& session : line().ct_sessions)
            all.insert(all.end(), {session.first_call.get(), session.second_call.get()});
        std::erase(all, nullptr);
        return all;
    }

    // Both sides agree about which calls are up.
    void check_calls()
    {
        std::set<std::string> kept;
        for (const sigagent::call* c : kept_calls()) {
            const leg* l = leg_of(call_id_of(*c));
            EXPECT_FALSE(l && l->stage == leg::over) << "keeps the dead call " << call_id_of(*c);
            kept.insert(call_id_of(*c));
        }
        // A called leg is not required here, as the line may give up its own call before the far
        // end answers.
        for (const leg& l : legs_) {
            if (l.stage == leg::up || l.stage == leg::calling) {
                EXPECT_TRUE(kept.contains(l.call.call_id)) << "has dropped " << l.call.call_id;
            }
        }
        EXPECT_LE(vox().media_sessions(), kept_calls().size());

        // And the line's state agrees with its calls.
        using enum line_state;
        const auto is_in = [&](const std::set<line_state>& states) {
            return states.contains(state());
        };
        EXPECT_FALSE(is_in({connected, ringing, held, local_conf}) && !line_user_call(line()));
        EXPECT_FALSE(is_in({idle, dial, holding, call_end, ct_dial}) && line().cur_call);
    }

    void wind_down()
    {
        peer.grants_registrations = true;
        for (const char* key : {"hu", "HWOK", ":login"})
            press_key(key);
        // The first round lets time-outs end what they can and then hangs up the legs that are
        // left; the second lets the effects of that run out.
        for (int round = 0; round < 2; ++round) {
            note("all time-outs");
            run_for(all_time_outs);
            read_inbox();
            check_calls();
            // Only a call on hold may outlast them, until its party gives up.
            for (const sigagent::call* c : kept_calls())
                EXPECT_EQ(c->substate, sigagent::pending_substate::held);
            while (leg* l = round == 0 ? any_leg() : nullptr) {
                hang_up(*l);
                read_inbox();
                // Set for a cancelled leg too, so that any_leg() cannot return it again and the
                // loop ends.
                l->stage = leg::over;
            }
        }

        EXPECT_EQ(state(), line_state::idle);
        expect_no_call_left();
        // A registration may just have been renewed.
        if (sip_transaction_count(agent->phone.stack) != 0)
            run_for(33s);
        EXPECT_EQ(sip_transaction_count(agent->phone.stack), 0u);
        legs_.clear();
        unanswered_.clear();
    }

    std::mt19937 random_;
    std::deque<leg> legs_;
    std::vector<sip_text> unanswered_;
    std::set<std::string> seen_;
};

// WALKS=1000 searches further.
TEST_P(random_walk, leaves_nothing_behind)
{
    const auto [mode, dialect] = GetParam();
    start({"--mode", std::to_string(mode), dialect, "--t38"});

    const size_t timers_at_rest = live_timers();
    const char* asked = std::getenv("WALKS");
    // The fourth character tells the dialects apart (o, l and e), where the third is n in two of
    // them. Mode 2 with --newui starts at (512 + 101) * 10'000 = 6'130'000, and the seeds of two
    // combinations do not meet within 10'000 walks.
    const unsigned first_seed = static_cast<unsigned>(mode * 256 + dialect[3]) * 10'000;
    for (unsigned i = 0; i < (asked ? leading_uint(asked) : 3); ++i) {
        walk(first_seed + i);
        EXPECT_EQ(live_timers(), timers_at_rest);
        // Stops at the first failed walk. story_ then holds that walk alone, as walk() starts it
        // anew.
        ASSERT_FALSE(HasFailure()) << story_;
    }
}

INSTANTIATE_TEST_SUITE_P(in_every_mode_and_dialect, random_walk,
                         testing::Combine(testing::Range(0, 6),
                                          testing::Values("--noalive", "--oldui", "--newui")));

} // namespace
} // namespace gw::test
