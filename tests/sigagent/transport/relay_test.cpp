#include "common/stream_io.h"
#include "common/text.h"
#include "tests/sigagent/support/agent_rig.h"
#include "tests/support/hex.h"
#include "tests/support/relay_server.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace sigagent;
using testing::HasSubstr;
using testing::StartsWith;

struct relay_client : testing::Test {
    relay_client()
    {
        clock.on_wait = [this] { serve(); };
    }

    void serve()
    {
        while (server.serve()) {
        }
    }

    // TCP holds small pieces back for a moment of real time.
    template <typename Condition>
    bool served_until(Condition holds)
    {
        return eventually([&] {
            serve();
            return holds();
        });
    }

    // A new relay with these options switched on.
    void make(std::initializer_list<relay_option> switches = {}, int type = SOCK_DGRAM)
    {
        relay = relay_socket(AF_INET, type, 0);
        relay_setopt(*relay, relay_option::server, server.address());
        relay_setopt(*relay, relay_option::user, "user");
        relay_setopt(*relay, relay_option::password, "secret");
        for (const relay_option option : switches)
            relay_setopt(*relay, option, 1);
    }

    // The last error, or 0.
    int bind()
    {
        const int result = relay_bind(*relay, make_address(INADDR_ANY, 0));
        serve();
        return result == 0 ? 0 : relay_get_last_error(*relay);
    }

    std::string receive()
    {
        serve();
        std::array<uint8_t, 2048> buffer;
        const ssize_t length = relay_recvfrom(*relay, buffer, &source);
        if (length < 0)
            return format("error %d", relay_get_last_error(*relay));
        return std::string{text_of(buffer).substr(0, static_cast<size_t>(length))};
    }

    relay_server::visit visit() const { return server.visits().back(); }

    manual_clock clock;
    relay_server server;
    udp_peer far;
    std::unique_ptr<rsock> relay;
    sockaddr_in source{};
};

TEST_F(relay_client, logs_in_by_password_and_leaves_payloads_alone_when_the_server_chooses_that)
{
    server.rules.methods = {2};
    make({relay_option::encrypt});
    ASSERT_EQ(bind(), 0);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(relay_get_sock(*relay), as_sockaddr(local), &size);
    EXPECT_EQ(to_hex(visit().handshake), "0502db02"
                                         "01047573657206736563726574" +
                                             format("0503000100000000%04x", port_of(local)));
    EXPECT_TRUE(same_endpoint(relay_getsockname(*relay).value(), loopback(port_of(local))));

    EXPECT_EQ(relay_sendto(*relay, bytes_of("ping"), far.address()), 4);
    serve();
    EXPECT_EQ(to_hex(visit().last_datagram), format("000000017f000001%04x70696e67", far.port()));
}

TEST_F(relay_client, with_every_extension_uses_the_key_the_channel_and_the_port_that_were_agreed)
{
    make({relay_option::encrypt, relay_option::udp_ext1, relay_option::bind_ext1});
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(visit().method, 0xdb);
    EXPECT_TRUE(to_hex(visit().handshake).ends_with("05040001000000000000"));
    const sockaddr_in outside = relay_getsockname(*relay).value();
    EXPECT_TRUE(same_endpoint(outside, visit().public_address));

    relay_sendto(*relay, bytes_of("ping"), far.address());
    serve();
    EXPECT_EQ(far.receive(), "ping");
    const std::string wire = visit().last_datagram;
    EXPECT_THAT(to_hex(wire), StartsWith(format("%08x", visit().channel_id)));
    EXPECT_NE(wire.substr(10), "ping");

    receive(); // the first keepalive's acknowledgement
    far.send(outside, "pong");
    EXPECT_EQ(receive(), "pong");
    EXPECT_TRUE(same_endpoint(source, far.address()));
}

TEST_F(relay_client, a_failed_handshake_says_why)
{
    const std::pair<relay_server::behaviour, int> cases[] = {
        {{.password = "other"}, EACCES}, {{.methods = {1}}, EACCES},
        {{.reply_code = 7}, 7},          {{.silent = true}, ETIMEDOUT},
        {{.methods = {0}}, 0},           {{.withholds_extras = true}, ETIMEDOUT},
    };
    for (const auto& [rules, error] : cases) {
        server.rules = rules;
        make({relay_option::bind_ext1});
        EXPECT_EQ(bind(), error);
        EXPECT_EQ(relay_getsockname(*relay).has_value(), error == 0);
    }

    server.rules = {};
    make();
    relay_setopt(*relay, relay_option::password, std::nullopt);
    EXPECT_EQ(bind(), EACCES);
    EXPECT_EQ(receive(), "error 25");
    EXPECT_EQ(relay_bind(*relay, make_address(0x0a000001, 0)), -1);
    EXPECT_EQ(relay_get_last_error(*relay), EINVAL);
}

TEST_F(relay_client, delivers_only_well_formed_datagrams_from_the_relay)
{
    make();
    ASSERT_EQ(bind(), 0);
    EXPECT_EQ(receive(), "error 11"); // the first keepalive's acknowledgement
    const std::pair<std::string, const char*> cases[] = {
        {"00000001 0a000001 13c4 6869", "hi"},    {"00000001 0a000001 13", "error 33"},
        {"01000001 0a000001 13c4", "error 33"},   {"00000003 0a000001 13c4", "error 33"},
        {"00050001 0a000001 13c4 00", "error 5"}, {"db000001 00000000 0000", "error 11"},
    };
    for (const auto& [wire, result] : cases) {
        server.send_over_udp(std::string{text_of(hex(wire))});
        EXPECT_EQ(receive(), result) << wire;
    }
    serve();
    EXPECT_EQ(visit().acks, 1);

    far.send(relay_getsockname(*relay).value(), text_of(hex(cases[0].first)));
    EXPECT_EQ(receive(), "error 33");
}

TEST_F(relay_client, the_seventh_keepalive_without_an_acknowledgement_on_either_path_fails)
{
    const auto passes_that_succeed = [&](bool tcp, bool udp) {
        server.rules = {.acks_tcp_keepalives = tcp, .acks_udp_keepalives = udp};
        make();
        EXPECT_EQ(bind(), 0);
        int passes = 1;
        for (; passes < 10 && relay_keepalive(*relay) == 0; ++passes)
            receive();
        return passes;
    };
    EXPECT_EQ(passes_that_succeed(false, false), 6);
    EXPECT_EQ(passes_that_succeed(false, true), 10);
    EXPECT_EQ(passes_that_succeed(true, false), 10);

    // A request of the server's that arrives in two pieces is still answered.
    server.send_over_control(relay_server::keepalive_request.substr(0, 4));
    relay_keepalive(*relay);
    server.send_over_control(relay_server::keepalive_request.substr(4));
    EXPECT_TRUE(served_until([&] {
        relay_keepalive(*relay);
        return visit().acks == 1;
    }));
}

TEST_F(relay_client, a_tcp_relay_carries_a_stream_under_the_key)
{
    const unique_fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    const sockaddr_in target = loopback(free_port());
    ASSERT_EQ(::bind(listener.get(), as_sockaddr(target), sizeof target), 0);
    ::listen(listener.get(), 1);
    make({relay_option::encrypt}, SOCK_STREAM);
    ASSERT_EQ(relay_connect(*relay, target), 0);
    const unique_fd accepted{::accept(listener.get(), nullptr, nullptr)};

    const byte_vector data(2500, 'x');
    EXPECT_EQ(relay_send(*relay, data), 2500);
    byte_vector arrived(data.size());
    EXPECT_TRUE(served_until([&] {
        return ::recv(accepted.get(), arrived.data(), arrived.size(), MSG_PEEK | MSG_DONTWAIT) ==
               2500;
    }));
    EXPECT_EQ(arrived, data);

    send_within(accepted.get(), bytes_of("back"), 1s);
    EXPECT_TRUE(served_until([&] { return relay_recv(*relay, arrived, MSG_DONTWAIT) == 4; }));
    EXPECT_THAT(std::string{text_of(arrived)}, StartsWith("back"));

    EXPECT_EQ(relay_listen(*relay), 0);
    EXPECT_EQ(relay_send(*relay, data), -1);
}

struct relayed_agent : testing::Test, agent_rig {
    relayed_agent()
    {
        other_peers = [this] {
            bool any = false;
            for (relay_server& server : servers) {
                while (server.serve())
                    any = true;
            }
            return any;
        };
    }

    int begin(texts options = {})
    {
        options.insert(options.end(),
                       {"-s", endpoint_text(registrar.address()), "-u", "200", "--noalive",
                        "--relay-user", "user", "--relay-passwd", "secret", "--relay-bind-ext1",
                        "--relay-port", std::to_string(port_of(servers[2].address())),
                        "--relay-server",
                        endpoint_text(servers[0].address()) + ",no..name," +
                            endpoint_text(servers[1].address()) + ",127.0.0.1"});
        return init(options);
    }

    relay_server servers[3];
    udp_peer registrar;
};

TEST_F(relayed_agent, tries_a_silent_server_once_and_a_refusing_one_five_times_then_registers)
{
    servers[0].rules.silent = true;
    servers[1].rules.reply_code = 1;
    ASSERT_EQ(begin({"--relay-encrypt", "--relay-udp-ext1"}), 0);
    EXPECT_EQ(servers[0].visits().size(), 1U);
    EXPECT_EQ(servers[1].visits().size(), 5U);

    run_for(100ms);
    const sip_text request{registrar.receive().value_or("")};
    const std::string outside = endpoint_text(servers[2].visits().at(0).public_address);
    EXPECT_EQ(endpoint_text(registrar.last_sender()), outside);
    EXPECT_THAT(request.header("Contact"), HasSubstr(outside));

    registrar.send(registrar.last_sender(),
                   "SIP/2.0 200 OK" + request.raw.substr(request.start_line().size()));
    run_for(61s);
    EXPECT_EQ(agent->sender, endpoint_text(registrar.address()));
    EXPECT_EQ(klist_first(klist_first(agent->phone.groups)->aliases)->state,
              registration::registered);
    EXPECT_EQ(servers[2].visits().at(0).udp_keepalives, 3);
}

TEST_F(relayed_agent, does_not_scramble_what_it_sends)
{
    ASSERT_EQ(begin({"--rc4-crypt"}), 0);
    run_for(100ms);
    EXPECT_THAT(registrar.receive().value_or(""), StartsWith("REGISTER"));
}

// The relay tells where a datagram came from, and that is where the answer goes back to.
TEST_F(relayed_agent, answers_a_caller_behind_a_nat_at_the_source_that_the_relay_saw)
{
    ASSERT_EQ(begin(), 0);
    run_for(100ms);
    const sockaddr_in outside = servers[0].visits().at(0).public_address;
    udp_peer caller;
    caller.send(outside, compose_sip({"OPTIONS sip:200@" + endpoint_text(outside) + " SIP/2.0",
                                      "Via: SIP/2.0/UDP 192.0.2.9:5099;rport;branch=z9hG4bK1",
                                      "From: <sip:100@192.0.2.9>;tag=1",
                                      "To: <sip:200@" + endpoint_text(outside) + '>',
                                      "Call-ID: nat@192.0.2.9", "CSeq: 1 OPTIONS"},
                                     {}));
    run_for(100ms);
    const sip_text answer{caller.receive().value_or("")};
    EXPECT_EQ(answer.kind(), "200");
    EXPECT_THAT(answer.header("Via"),
                HasSubstr(format(";rport=%d;branch=z9hG4bK1;received=127.0.0.1", caller.port())));
}

TEST_F(relayed_agent, exits_when_no_server_will_have_it)
{
    for (relay_server& server : servers)
        server.stop();
    EXPECT_EXIT(begin(), testing::ExitedWithCode(255), "cannot bind relay socket!");
}

} // namespace
} // namespace gw::test
