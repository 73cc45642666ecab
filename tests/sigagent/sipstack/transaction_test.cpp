#include "sigagent/sipstack/transaction.h"

#include "common/text.h"
#include "sigagent/sipstack/parse.h"
#include "tests/support/manual_clock.h"

#include <gtest/gtest.h>

namespace gw::sigagent {
namespace {

using texts = std::vector<std::string>;

std::string headers(const std::string& method, int call, int cseq = 1)
{
    return format("Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK%d\r\nRoute: <sip:proxy;lr>\r\n"
                  "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: %d\r\nCSeq: %d %s\r\n\r\n",
                  call, call, cseq, method.c_str());
}

std::string request(const std::string& method, int call = 1)
{
    return method + " sip:b@x SIP/2.0\r\n" + headers(method, call);
}

std::string response(int status, const std::string& method, int cseq = 1)
{
    return format("SIP/2.0 %d X\r\n", status) + headers(method, 1, cseq);
}

message_ptr message(const std::string& text)
{
    auto parsed = osip_make<osip_message_t>();
    EXPECT_EQ(osip_message_parse(*parsed, text), 0);
    return parsed;
}

// A bare stack that writes down what it sends and ends, each with its time in milliseconds.
struct transactions : testing::Test, kobject {
    transactions() : kobject{"test", nullptr}
    {
        sip_stack_init(stack);
        osip_set_cb_send_message(
            stack.osip, [](osip_transaction_t* t, osip_message_t* sent, char*, int, int) {
                of(t).ack_routes = osip_list_size(&sent->routes);
                of(t).note(sent->sip_method ? sent->sip_method : std::to_string(sent->status_code));
                return 0;
            });
        for (int kind = 0; kind < OSIP_KILL_CALLBACK_COUNT; ++kind)
            osip_set_kill_transaction_callback(stack.osip, kind, [](int, osip_transaction_t* t) {
                of(t).note("end");
                sip_finish_transaction(*t);
            });
    }

    static transactions& of(const osip_transaction_t* transaction)
    {
        return static_cast<transactions&>(*obj_find_parent(record_of(*transaction), "test"));
    }

    void note(const std::string& what)
    {
        events.push_back(what + " " + std::to_string((clock.now() - began) / 1ms));
    }

    // Wakes only when the stack asks for it, as the agent's loop does.
    void run_for(std::chrono::milliseconds duration)
    {
        const monotonic_time end = clock.now() + duration;
        do {
            osip_transaction_loop(stack);
            const std::chrono::microseconds timeout = sip_get_timeout(stack);
            sip_release_finished(stack);
            clock.advance(std::min(timeout, end - clock.now()) + 1us);
            sip_run_timers(stack);
        } while (clock.now() < end);
    }

    osip_transaction_t* send(const std::string& method)
    {
        return sip_send_request(stack, message(request(method)));
    }

    // Gives the newest transaction.
    osip_transaction_t* receive(const std::string& text)
    {
        sip_receive(stack, osip_parse(text));
        osip_transaction_loop(stack);
        return stack.running.empty() ? nullptr : klist_last(stack.running)->transaction;
    }

    test::manual_clock clock;
    const monotonic_time began = clock.now();
    sip_stack stack{this};
    texts events;
    int ack_routes = -1;
};

TEST_F(transactions, an_invite_doubles_from_t1_without_a_cap_until_its_own_time_out)
{
    stack.timers = {.retransmit_t1 = 300ms, .retransmit_t2 = 2s, .invite_ts_exp = 60s};
    send("INVITE");
    clock.set_wall(clock.wall_now() - 24h);
    run_for(100s);
    EXPECT_EQ(events, (texts{"INVITE 0", "INVITE 300", "INVITE 900", "INVITE 2100", "INVITE 4500",
                             "INVITE 9300", "INVITE 18900", "INVITE 38100", "end 60000"}));
    EXPECT_EQ(sip_transaction_count(stack), 0U);
}

TEST_F(transactions, another_request_doubles_from_t1_up_to_t2)
{
    stack.timers = {.retransmit_t1 = 400ms, .retransmit_t2 = 7s, .non_invite_ts_exp = 27s};
    send("BYE");
    run_for(100s);
    EXPECT_EQ(events, (texts{"BYE 0", "BYE 400", "BYE 1200", "BYE 2800", "BYE 6000", "BYE 12400",
                             "BYE 19400", "BYE 26400", "end 27000"}));
}

TEST_F(transactions, after_a_provisional_response_it_repeats_every_four_seconds_whatever_t2_is)
{
    stack.timers = {.retransmit_t1 = 1s, .retransmit_t2 = 2s};
    send("BYE");
    run_for(6s);
    receive(response(100, "BYE"));
    run_for(10s);
    receive(response(200, "BYE"));
    run_for(10s);
    EXPECT_EQ(events, (texts{"BYE 0", "BYE 1000", "BYE 3000", "BYE 5000", "BYE 10000", "BYE 14000",
                             "end 21000"}));
}

TEST_F(transactions, a_refusal_repeats_from_t1_up_to_four_seconds_and_waits_32_for_its_ack)
{
    stack.timers = {.retransmit_t1 = 1500ms, .retransmit_t2 = 8s, .invite_ts_exp = 60s};
    sip_send_response(*receive(request("INVITE")), message(response(486, "INVITE")));
    run_for(100s);
    EXPECT_EQ(events, (texts{"486 0", "486 1500", "486 4500", "486 8500", "486 12500", "486 16500",
                             "486 20500", "486 24500", "486 28500", "end 32000"}));
}

TEST_F(transactions, the_ack_of_a_refusal_has_the_routes_unless_they_are_switched_off)
{
    for (const bool without_routes : {false, true}) {
        stack.without_routes = without_routes;
        send("INVITE");
        run_for(1ms);
        receive(response(486, "INVITE"));
        EXPECT_TRUE(events.back().starts_with("ACK"));
        EXPECT_EQ(ack_routes, without_routes ? 0 : 1);
        run_for(33s);
    }
}

TEST_F(transactions, a_request_that_gets_no_response_is_released_after_32_seconds)
{
    const transaction_ref held = receive(request("SUBSCRIBE", 1));
    run_for(1s);
    receive(request("INVITE", 2));
    receive(request("SUBSCRIBE", 1));
    receive(request("ACK", 3));
    EXPECT_EQ(sip_transaction_count(stack), 2U);
    run_for(100s);
    EXPECT_EQ(events, (texts{"end 32000", "end 33000"}));
    EXPECT_FALSE(held);
}

TEST_F(transactions, a_ringing_invite_lasts_while_it_is_referred_to_and_32_seconds_more)
{
    transaction_ref outgoing = send("INVITE");
    run_for(1ms);
    receive(response(180, "INVITE"));
    transaction_ref incoming = receive(request("INVITE", 2));
    sip_send_response(*incoming.get(), message(response(180, "INVITE")));
    run_for(600s);
    EXPECT_TRUE(outgoing && incoming);

    outgoing = incoming = {};
    run_for(31s);
    EXPECT_EQ(sip_transaction_count(stack), 2U);
    run_for(2s);
    EXPECT_EQ(sip_transaction_count(stack), 0U);
}

TEST_F(transactions, a_cancelled_invite_ends_without_its_487_although_it_is_referred_to)
{
    const transaction_ref invite = send("INVITE");
    run_for(1ms);
    receive(response(180, "INVITE"));
    run_for(100s);
    send("CANCEL");
    run_for(31s);
    EXPECT_TRUE(invite);
    run_for(2s);
    EXPECT_FALSE(invite);
}

TEST_F(transactions, one_that_is_finished_early_hears_no_more_and_is_freed_once)
{
    osip_set_message_callback(stack.osip, OSIP_ICT_STATUS_2XX_RECEIVED,
                              [](int, osip_transaction_t* t, osip_message_t*) {
                                  of(t).note("answered");
                                  sip_finish_transaction(*t);
                                  sip_finish_transaction(*t);
                              });
    const transaction_ref invite = send("INVITE");
    osip_transaction_loop(stack);
    receive(response(200, "INVITE", 2147483647)); // not our CSeq
    EXPECT_EQ(events, texts{"INVITE 0"});

    sip_receive(stack, osip_parse(response(200, "INVITE")));
    receive(response(200, "INVITE"));
    EXPECT_TRUE(invite);
    run_for(100s);
    EXPECT_EQ(events, (texts{"INVITE 0", "answered 0"}));
    EXPECT_FALSE(invite);
}

TEST_F(transactions, an_answer_is_repeated_for_its_own_request_until_32_seconds_after_the_first)
{
    // The second sender is of RFC 2543, and has no branch.
    std::string old_bye = request("BYE", 2);
    old_bye.erase(old_bye.find(";branch"), std::string_view{";branch=z9hG4bK2"}.size());
    sip_send_response(*receive(request("BYE")), message(response(200, "BYE")));
    run_for(10s);
    sip_send_response(*receive(old_bye), message(response(481, "BYE")));
    run_for(10s);
    EXPECT_TRUE(stack.running.empty());

    receive(old_bye);
    receive(request("BYE"));
    const transaction_ref same_branch = receive(request("CANCEL"));
    EXPECT_STREQ(same_branch->cseq->method, "CANCEL");
    run_for(100s);
    EXPECT_EQ(events, (texts{"200 0", "481 10000", "481 20000", "200 20000", "end 32000",
                             "end 42000", "end 52000"}));
    EXPECT_EQ(sip_transaction_count(stack), 0U);
}

TEST_F(transactions, a_flood_pushes_out_idle_requests_but_not_a_ringing_call)
{
    const transaction_ref ringing = receive(request("INVITE", 1));
    for (int call = 2; call < 500; ++call) {
        EXPECT_EQ(leading_int(receive(request("OPTIONS", call))->callid->number), call);
        sip_release_finished(stack);
    }
    EXPECT_EQ(sip_transaction_count(stack), 128U);
    EXPECT_TRUE(ringing);
}

} // namespace
} // namespace gw::sigagent
