/*
 * Tests the DNS resolver against a UDP peer that plays the name server. Each test starts the
 * resolver from configuration and hosts files that the fixture writes, and answers are built from
 * the bytes of the query the peer received. A request goes through resolver_go, the resolver's
 * passes and the socket registry, and its result comes back through a callback that records it as
 * text. The clock is manual, so lifetimes and timeouts can be checked exactly.
 */
#include "sigagent/runtime/resolv.h"

#include "tests/support/hex.h"
#include "tests/support/manual_clock.h"
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <gtest/gtest.h>

namespace gw::sigagent {
namespace {

using texts = std::vector<std::string>;

// Records of an answer. c00c points at the name in the question.
constexpr char a_record[] = "c00c 0001 0001 0000003c 0004 0a000007";
constexpr char cname_record[] = "c00c 0005 0001 0000003c 0006 047265616c00"; // to "real"
constexpr char a_record_of_real[] = "047265616c00 0001 0001 0000003c 0004 0a000008";

// Byte 2 marks the message as a response, byte 7 is the low byte of the answer count, and the
// records follow the question. The ID stays that of the query, as the resolver demands. An empty
// query must not be passed in.
std::string answer_to(std::string query, const texts& records = {a_record})
{
    query[2] = static_cast<char>(0x81);
    query[7] = static_cast<char>(records.size());
    for (const std::string& record : records)
        query += text_of(test::hex(record));
    return query;
}

std::string with_other_id(std::string query)
{
    // Inverting the bits guarantees an ID that differs.
    query[0] = static_cast<char>(~query[0]);
    return query;
}

struct dns_resolver : testing::Test {
    int start(const std::string& config = "", const std::string& hosts = "")
    {
        test::write_file("/etc/resolv.conf", config);
        test::write_file("/etc/hosts", hosts);
        resolver_init(dns);
        return resolver_start(dns, "/etc/resolv.conf", "/etc/hosts");
    }

    void start_with_server()
    {
        ASSERT_EQ(start(), 0);
        // Must follow start(), which initialises the resolver anew. Servers read from the file get
        // port 53, so the peer's own address is put in directly.
        dns.name_servers = {server.address()};
        ksock_register(sockets, dns.socket.get(), {dns, resolv_send}, {dns, resolv_recv},
                       {dns, resolv_error});
    }

    void run()
    {
        // One pass is not enough to carry a request to the wire or a reply to its callback, as a
        // socket sends one datagram a pass.
        for (int pass = 0; pass < 4; ++pass) {
            resolver_run(dns, sockets);
            ksock_run(sockets, 0ms);
        }
    }

    // Returns the query.
    std::string ask(const std::string& name)
    {
        resolver_go(dns, name, [this](std::optional<in_addr> address) {
            results.push_back(address ? host_text(*address) : "failed");
        });
        run();
        return server.receive().value_or("");
    }

    void reply(const test::udp_peer& from, const std::string& datagram)
    {
        // Goes to whoever last queried the server, so the server must have received a query first,
        // even when another peer replies.
        from.send(server.last_sender(), datagram);
        run();
    }

    std::string cached(const char* name) const
    {
        const auto address = resolver_lookup(dns, name);
        return address ? host_text(*address) : "none";
    }

    test::manual_clock clock;
    ksock_list sockets{ksock_cmp, klist_mode::ascending};
    resolver dns{nullptr};
    test::udp_peer server;
    texts results;
};

TEST_F(dns_resolver, reads_ten_name_servers_and_the_first_name_of_each_host)
{
    std::string config = "search x\nnameserver ::1\nNameServer\t10.0.0.1\nnameserver 10.9.9.9 " +
                         std::string(90, '#') + "\n";
    for (int i = 2; i <= 12; ++i)
        config += format("nameserver 10.0.0.%d\n", i);
    ASSERT_EQ(start(config, "#1.1.1.1 off\n::1 six\n2.2.2.2\tsip other\n3.3.3.3 sip"), 0);

    ASSERT_EQ(dns.name_servers.size(), 10U);
    EXPECT_EQ(endpoint_text(dns.name_servers.front()), "10.0.0.1:53");
    EXPECT_EQ(endpoint_text(dns.name_servers.back()), "10.0.0.10:53");
    // Names from the hosts file outlast the hour for which an answer is kept.
    clock.advance(48h);
    run();
    EXPECT_EQ((texts{cached("sip"), cached("other"), cached("off"), cached("six")}),
              (texts{"2.2.2.2", "none", "none", "none"}));

    EXPECT_EQ(resolver_start(dns, "/etc/resolv.conf", "/etc/absent"), -1);
    EXPECT_EQ(resolver_start(dns, "/etc/absent", "/etc/hosts"), -1);
}

TEST_F(dns_resolver, one_answer_completes_every_request_for_the_name_and_is_kept_for_an_hour)
{
    start_with_server();
    const std::string query = ask("sip.test");
    // The two ID bytes vary and are cut off. The rest is the flags with recursion desired, one
    // question, the name as labels with their lengths (3 sip, 4 test), type A and class IN.
    EXPECT_EQ(to_hex(query.substr(2)), "01000001000000000000"
                                       "037369700474657374"
                                       "0000010001");
    EXPECT_NE(ask("sip.test"), query);
    ask("other.test");
    // Answers only the first query, yet both requests for sip.test complete; other.test goes on
    // waiting.
    reply(server, answer_to(query));
    EXPECT_EQ(results, (texts{"10.0.0.7", "10.0.0.7"}));

    clock.advance(3600s);
    run();
    EXPECT_EQ(cached("sip.test"), "10.0.0.7");
    clock.advance(1s);
    run();
    EXPECT_EQ(cached("sip.test"), "none");
}

TEST_F(dns_resolver, believes_only_a_name_server_that_answers_our_query_with_an_address)
{
    start_with_server();
    const std::string other_query = ask("other.test");
    const std::string query = ask("sip.test");
    // Refused in turn: another sender, a wrong ID, the ID of a different pending query, an alias
    // without an address, a record cut off after 5 bytes and an empty datagram. None may end the
    // request, or the good answer below would find nobody waiting.
    reply(test::udp_peer{}, answer_to(query));
    reply(server, answer_to(with_other_id(query)));
    reply(server, answer_to(other_query.substr(0, 2) + query.substr(2)));
    reply(server, answer_to(query, {cname_record}));
    reply(server, answer_to(query).substr(0, query.size() + 5));
    reply(server, "");
    EXPECT_EQ(results, texts{});

    reply(server, answer_to(query, {cname_record, a_record_of_real}));
    EXPECT_EQ(results, texts{"10.0.0.8"});
}

TEST_F(dns_resolver, a_request_fails_after_a_minute_whatever_the_wall_clock_does)
{
    start_with_server();
    ask("sip.test");
    // Sends no query, but still waits as a request and fails together with the first one.
    EXPECT_EQ(ask("no..name"), "");
    clock.set_wall(clock.wall_now() - 24h);
    // Exactly 60s is not yet too late; the timeout reported next leads to the moment of failure.
    clock.advance(60s);
    run();
    EXPECT_EQ(results, texts{});
    clock.advance(*resolver_get_timeout(dns));
    run();
    EXPECT_EQ(results, (texts{"failed", "failed"}));
}

TEST_F(dns_resolver, waiting_requests_and_the_cache_are_bounded)
{
    start_with_server();
    // The silent names would pile up to 300 requests, and the known ones exceed the cache by 44;
    // the newest answer must be among those kept.
    for (int i = 0; i < 300; ++i) {
        ask(format("silent%d.test", i));
        reply(server, answer_to(ask(format("known%d.test", i))));
        clock.advance(1ms);
    }
    EXPECT_LE(dns.waiting.size(), 128U);
    EXPECT_EQ(dns.cache.size(), 256U);
    EXPECT_EQ(cached("known299.test"), "10.0.0.7");
}

TEST_F(dns_resolver, a_datagram_waits_for_its_host_and_may_outlive_its_socket)
{
    start_with_server();
    const test::udp_peer local;
    ksock_register(sockets, local.fd(), {}, {}, {});
    // Relies on the new socket sorting last. The reference dies when the socket is unregistered
    // below. With no send callback, datagrams stay in the queue to be counted.
    const auto& queue = klist_last(sockets)->queue;
    const auto send = [&](const char* host) {
        ksock_dns_sendto(sockets, local.fd(), bytes_of("hello"), host, 5070, dns);
        run();
    };

    send("sip.test");
    EXPECT_TRUE(queue.empty());
    reply(server, answer_to(server.receive().value()));
    ASSERT_EQ(queue.size(), 1U);
    EXPECT_EQ(endpoint_text(std::get<sockaddr_in>(klist_first(queue)->to)), "10.0.0.7:5070");
    send("sip.test");
    EXPECT_EQ(queue.size(), 2U);

    send("late.test");
    ksock_unregister(sockets, local.fd());
    reply(server, answer_to(server.receive().value()));
    EXPECT_TRUE(dns.waiting.empty());
}

TEST_F(dns_resolver, the_blocking_lookup_skips_false_answers_until_its_time_is_up)
{
    start_with_server();
    const test::udp_peer stranger;
    bool honest = false;
    // The lookup blocks the test's thread, so the peer answers from the clock's wait hook: a
    // stranger first, then a wrong ID, then noise or the true answer.
    clock.on_wait = [&] {
        if (const auto query = server.receive()) {
            const sockaddr_in asker = server.last_sender();
            stranger.send(asker, answer_to(*query));
            server.send(asker, answer_to(with_other_id(*query)));
            server.send(asker, honest ? answer_to(*query) : "noise");
        }
    };

    in_addr address{};
    const monotonic_time began = clock.now();
    // False answers neither end the wait early nor prolong it past 10s.
    EXPECT_EQ(resolver_instant_go(dns, "sip.test", address, 10s), 1);
    EXPECT_EQ(clock.now() - began, 10s);

    honest = true;
    EXPECT_EQ(resolver_instant_go(dns, "sip.test", address, 10s), 0);
    EXPECT_EQ(host_text(address), "10.0.0.7");
    EXPECT_EQ(cached("sip.test"), "10.0.0.7");
}

} // namespace
} // namespace gw::sigagent
