#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/hex.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::HasSubstr;
using testing::Not;

struct transport : testing::Test, agent_rig {
    size_t count(std::string_view kind)
    {
        const texts kinds = peer.take_kinds();
        return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }

    size_t transactions() const { return sip_transaction_count(agent->phone.stack); }
};

TEST_F(transport, repeats_a_200_every_half_second_until_its_own_ack)
{
    start();
    far_call call = peer.invite();
    ui("hd");
    run_for(1200ms);
    const sip_text answer = peer.inbox.back();
    EXPECT_EQ(count("200"), 3U);

    far_call stranger = call;
    stranger.remote += ";tag=other";
    stranger.cseq = 0;
    peer.request(stranger, "ACK");
    run_for(500ms);
    EXPECT_EQ(peer.inbox.back().raw, answer.raw);

    peer.ack(call);
    peer.inbox.clear();
    run_for(70s);
    EXPECT_EQ(peer.take_kinds(), texts{}); // nor the 180
    EXPECT_TRUE(agent->phone.resend_list.empty());
}

TEST_F(transport, gives_a_200_up_after_ten_seconds)
{
    start();
    peer.invite();
    ui("hd");
    run_for(30s);
    EXPECT_EQ(count("200"), 20U);
}

TEST_F(transport, repeats_a_180_every_minute_until_the_cancel)
{
    start();
    const far_call call = peer.invite();
    run_for(61s);
    EXPECT_EQ(count("180"), 2U);
    peer.cancel(call);
    run_for(61s);
    EXPECT_EQ(count("180"), 0U);
}

TEST_F(transport, a_repeated_invite_gets_its_180_again_but_starts_no_second_series)
{
    start();
    const far_call call = peer.invite();
    for (int i = 0; i < 3; ++i)
        peer.send(call.invite.raw);
    EXPECT_EQ(count("180"), 4U);
    run_for(61s);
    EXPECT_EQ(count("180"), 1U);
}

TEST_F(transport, answers_a_repeated_200_with_the_same_ack_for_ten_seconds)
{
    start();
    ui("hd");
    ui("100");
    const sip_text invite = peer.take("INVITE");
    peer.answer(invite);
    const sip_text ack = peer.take("ACK");
    ASSERT_TRUE(ack);

    run_for(9900ms);
    peer.answer(invite);
    EXPECT_EQ(peer.take("ACK").raw, ack.raw);
    run_for(200ms);
    peer.answer(invite);
    EXPECT_FALSE(peer.take("ACK"));
}

TEST_F(transport, drops_a_repeat_of_an_invite_that_was_answered)
{
    start();
    far_call call = connect_incoming();
    peer.send(call.invite.raw);
    EXPECT_EQ(peer.take_kinds(), texts{});
    EXPECT_EQ(transactions(), 0U);

    peer.request(call, "INVITE", {.body = hold_sdp});
    EXPECT_TRUE(peer.take("200"));
    peer.inbox.clear();
    peer.send(call.invite.raw);
    EXPECT_EQ(peer.take_kinds(), texts{});
}

TEST_F(transport, keeps_only_so_many_messages_for_a_peer_that_never_acknowledges)
{
    start();
    far_call call = connect_incoming();
    for (int i = 0; i < 80; ++i)
        peer.request(call, "INVITE", {.body = audio_sdp{}.text()});
    EXPECT_EQ(agent->phone.resend_list.size(), 64U);
    EXPECT_EQ(agent->phone.rerecv_list.size(), 64U);
}

TEST_F(transport, drops_spam_only_when_asked_to)
{
    const auto reaches_stack = [&](const char* method, const texts& headers) {
        far_call call = peer.new_call();
        const size_t before = transactions();
        peer.request(call, method, {.headers = headers});
        return transactions() > before;
    };
    start();
    EXPECT_TRUE(reaches_stack("BYE", {"User-Agent: RTC/1.2"}));

    start({"--spam"});
    EXPECT_FALSE(reaches_stack("BYE", {"user-agent: RTC/1.2"}));
    EXPECT_TRUE(reaches_stack("BYE", {"User-Agent: RTC/1.3"}));
    EXPECT_TRUE(reaches_stack("CANCEL", {"User-Agent: RTC/1.2"}));
    EXPECT_FALSE(reaches_stack("CANCEL", {"User-Agent: RTC/1.2", "Server: SJLabs-SJPhone/1.0"}));
}

TEST_F(transport, a_request_cut_off_anywhere_or_without_any_one_line_leaves_nothing_behind)
{
    start();
    far_call sample = peer.new_call();
    const std::string whole = peer.request(sample, "OPTIONS").raw;
    for (const char* method : {"INVITE", "ACK", "CANCEL", "BYE", "INFO", "NOTIFY", "REGISTER"}) {
        far_call call = peer.new_call();
        const std::string text = peer.request(call, method, {.body = audio_sdp{}.text()}).raw;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            run_for(40s);
            peer.send(text.substr(0, at) + text.substr(end + 1));
            ui("hu");
        }
    }
    for (size_t length = 0; length < whole.size(); ++length)
        peer.send(whole.substr(0, length));
    peer.send(std::string(65507, '\xff'));

    run_for(300s);
    peer.inbox.clear();
    EXPECT_EQ(transactions(), 0U);
    connect_incoming();
    EXPECT_EQ(line().state, sigagent::line_state::connected);
}

TEST_F(transport, logs_messages_but_no_password_of_either_side)
{
    testing::internal::CaptureStderr();
    start({"-l", "login", "-p", "hunter2"});
    far_call call = peer.invite({.headers = {"Authorization: Basic hunter2"},
                                 .body = audio_sdp{.more = {"k=clear:hunter2"}}.text()},
                                "200", "100:hunter2");
    ui("hd");
    run_for(600ms);
    peer.ack(call, {.body = audio_sdp{.more = {"k=clear:hunter2"}}.text()});
    ui("hu");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("BYE sip:"));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
}

struct stun_filter : transport {
    void begin()
    {
        ASSERT_EQ(init({"-s", peer.address(), "-u", "200", "-x", endpoint_text(server.address())}),
                  0);
        peer.grants_registrations = false;
    }

    // The identifier of the next request, which must come within `time`.
    std::string request_within(std::chrono::milliseconds time)
    {
        run_for(time);
        const std::string request = server.receive().value_or(std::string(20, 0));
        EXPECT_EQ(to_hex(request.substr(0, 4) + request.substr(20)), "000100080003000400000000");
        return request.substr(4, 16);
    }

    void answer(const std::string& id, const std::string& mapped)
    {
        const byte_vector head = hex(mapped.empty() ? "0101 0000" : "0101 000c");
        const byte_vector attribute = hex(mapped.empty() ? "" : "0001 0008 0001" + mapped);
        server.send(loopback(sip_port), text_of(join({head, bytes_of(id), attribute})));
        run_for(10ms);
    }

    udp_peer server;
};

TEST_F(stun_filter, the_first_answer_starts_registration_and_later_ones_move_the_contact)
{
    begin();
    const std::string first = request_within(3010ms);
    request_within(3s);
    EXPECT_FALSE(peer.take("REGISTER"));

    answer(first, "1f40 01020304");
    run_for(1100ms);
    const sip_text registration = peer.take("REGISTER");
    EXPECT_THAT(registration.header("Contact"), HasSubstr("@1.2.3.4:8000"));
    peer.respond(registration, 200);
    peer.inbox.clear();

    run_for(28s);
    EXPECT_FALSE(server.receive());
    answer(request_within(1s), "13c4 05060708");
    run_for(1100ms);
    EXPECT_EQ(agent->phone.client, "5.6.7.8");
    EXPECT_EQ(agent->phone.local_port, 5060);
    EXPECT_FALSE(peer.take("REGISTER"));
}

TEST_F(stun_filter, takes_one_answer_with_an_address_for_each_request_of_ours)
{
    start();
    const std::string own = agent->phone.client;
    answer(std::string(16, 0), "1f40 06060606");
    EXPECT_EQ(agent->phone.client, own);

    begin();
    const std::string id = request_within(3010ms);
    answer(std::string(16, 'x'), "1f40 06060606");
    answer(id, "");
    EXPECT_EQ(agent->phone.client, own);

    answer(id, "1f40 01020304");
    answer(id, "1f40 06060606");
    EXPECT_EQ(agent->phone.client, "1.2.3.4:8000");
}

} // namespace
} // namespace gw::test
