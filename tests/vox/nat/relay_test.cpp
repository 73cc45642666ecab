#include "vox/nat/relay.h"

#include "tests/vox/nat/fixture.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using namespace vox;
using testing::ElementsAre;

constexpr int handshake_failed = relay_command_done | sock_error;

struct relay_client : relay_fixture {
    void configure(std::vector<std::string> options = {})
    {
        use_server(std::move(options));
        ASSERT_EQ(relay_socket_init(), 0);
    }

    void create(int type = SOCK_DGRAM)
    {
        reports.clear();
        relay = relay_socket(AF_INET, type, 0);
        relay_async_select(*relay, relay_command_done, note);
    }

    // 0, or the error that the handshake ended with.
    int handshake(bool blocking = true)
    {
        relay_setopt(*relay, relay_option::non_blocking, blocking ? 0 : 1);
        if (relay_bind(*relay, make_address(INADDR_ANY, port)) == 0)
            return 0;
        if (blocking || relay_get_last_error(*relay) != EINPROGRESS)
            return relay_get_last_error(*relay);
        for (int seconds = 0; exchange(), reports.empty() && seconds < 30; ++seconds)
            clock.advance(1s);
        EXPECT_EQ(reports.size(), 1);
        return reports == std::vector{relay_command_done} ? 0 : relay_get_last_error(*relay);
    }

    void associate(std::vector<std::string> options = {})
    {
        configure(std::move(options));
        create();
        ASSERT_EQ(handshake(), 0);
        exchange();
        reports.clear();
    }

    // The next payload, or the error that the next datagram gave.
    std::string receive()
    {
        std::array<uint8_t, 2000> buffer;
        int length = -1;
        until([&] {
            length = relay_recvfrom(*relay, buffer, MSG_DONTWAIT, &source);
            const int error = relay_get_last_error(*relay);
            return length >= 0 || (error != EAGAIN && error != EINTR);
        });
        return length < 0 ? format("error %d", relay_get_last_error(*relay))
                          : std::string{text_of(byte_view{buffer}.first(length))};
    }

    void expect_round_trip()
    {
        EXPECT_EQ(relay_sendto(*relay, bytes_of("outward"), 0, peer.address()), 7);
        EXPECT_EQ(next_at(peer), "outward");
        peer.send(peer.last_sender(), "homeward bound");
        EXPECT_EQ(receive(), "homeward bound");
        EXPECT_TRUE(same_endpoint(source, peer.address()));
    }

    relay_server::visit seen() { return server.visits().back(); }

    uint16_t port = free_port();
    relay_ptr relay;
    std::vector<int> reports;
    relay_callback note{reports,
                        [](std::vector<int>& all, int events, int) { all.push_back(events); }};
    sockaddr_in source{};
};

TEST_F(relay_client, every_method_and_command_carries_datagrams)
{
    const std::string encrypt = "--relay-encrypt";
    const std::string bind_ext1 = "--relay-bind-ext1";
    const struct {
        std::vector<std::string> options;
        uint8_t method;
        uint8_t command;
    } cases[] = {
        {{}, 2, 3},
        {{}, 0, 3},
        {{encrypt}, 2, 3},
        {{encrypt, bind_ext1}, 0xdb, 3},
        {{"--relay-udp-ext1"}, 2, 4},
        {{encrypt, "--relay-udp-ext1", bind_ext1}, 0xdb, 4},
        {{"--relay-udp-over-tcp", "--relay-udp-ext1"}, 2, 5},
        {{encrypt, "--relay-udp-over-tcp", bind_ext1}, 0xdb, 5},
    };
    for (const bool blocking : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.options) + format(" blocking %d", blocking));
            server.rules.methods = {c.method};
            configure(c.options);
            create();
            ASSERT_EQ(handshake(blocking), 0);
            ASSERT_TRUE(until([&] { return seen().streams == (c.command == 5 ? 3 : 0); }));
            EXPECT_EQ(seen().command, c.command);
            EXPECT_EQ(seen().xor_key != 0, c.method == 0xdb);
            expect_round_trip();

            sockaddr_in announced{};
            EXPECT_EQ(relay_getsockname(*relay, announced), 0);
            const bool assigned = !c.options.empty() && c.options.back() == bind_ext1;
            EXPECT_EQ(endpoint_text(announced),
                      endpoint_text(assigned ? peer.last_sender() : loopback(port)));
        }
    }
}

TEST_F(relay_client, the_bytes_of_a_session_with_a_key_and_a_channel)
{
    clock.set_wall(wall_time{0x1000020s});
    associate({"--relay-encrypt", "--relay-udp-ext1"});
    // The digest is that of "user    secret".
    EXPECT_EQ(seen().handshake,
              wire(format("0502db02 0104 75736572 20202020 c8de9c0d2c7b3eadc276305f28c8c021"
                          "05040001 00000000 %04x",
                          port)));
    relay_sendto(*relay, bytes_of("hello"), 0, peer.address());
    next_at(peer);
    EXPECT_EQ(seen().last_datagram,
              wire(format("%08x", seen().channel_id ^ 3) + address_digits(peer.address())) +
                  "HELLO");
}

TEST_F(relay_client, a_handshake_fails_with_its_cause)
{
    const std::pair<relay_server::behaviour, int> cases[] = {
        {{.password = "another"}, EACCES},
        {{.methods = {}}, EACCES},
        {{.reply_code = 7}, 7},
        {{.silent = true}, ETIMEDOUT},
        {{.withholds_extras = true}, ETIMEDOUT},
    };
    configure({"--relay-udp-ext1"});
    for (const bool blocking : {true, false}) {
        for (const auto& [rules, error] : cases) {
            server.rules = rules;
            create();
            const monotonic_time start = clock.now();
            EXPECT_EQ(handshake(blocking), error);
            EXPECT_EQ(clock.now() - start, error == ETIMEDOUT ? 20s : 0s);
            EXPECT_EQ(reports, blocking ? std::vector<int>{} : std::vector{handshake_failed});
            EXPECT_EQ(relay_sendto(*relay, bytes_of("x"), 0, peer.address()), -1);
            EXPECT_EQ(relay_get_last_error(*relay), ENOTTY);
        }
    }
}

TEST_F(relay_client, failures_with_one_server_turn_to_the_next_once)
{
    for (const bool blocking : {true, false}) {
        configure({format("--relay-port=%d", free_port()), "--relay-server=127.0.0.1"});
        relay_ptr doomed[] = {relay_socket(AF_INET, SOCK_DGRAM, 0),
                              relay_socket(AF_INET, SOCK_DGRAM, 0)};
        for (relay_ptr& next : doomed) {
            reports.clear();
            relay = std::move(next);
            relay_async_select(*relay, sock_error, note);
            EXPECT_EQ(handshake(blocking), ECONNREFUSED);
        }
        create();
        EXPECT_EQ(handshake(blocking), 0);
    }
}

TEST_F(relay_client, only_whole_datagrams_from_the_relay_count)
{
    associate();
    const std::string header = wire("0000 0001 0a000001 1388");
    peer.send(loopback(port), header + "forged");
    EXPECT_EQ(receive(), format("error %d", EDOM));
    server.send_over_udp(header.substr(0, 9));
    EXPECT_EQ(receive(), format("error %d", EDOM));
    server.send_over_udp(wire("0003 0001 0a000001 1388"));
    EXPECT_EQ(receive(), "error 3");

    server.send_over_udp(relay_server::keepalive_request);
    server.send_over_udp(header + "genuine");
    EXPECT_EQ(receive(), "genuine");
    EXPECT_EQ(endpoint_text(source), "10.0.0.1:5000");
    EXPECT_TRUE(until([&] { return seen().acks == 1; }));

    EXPECT_EQ(relay_sendto(*relay, byte_vector(60000), 0, peer.address()), -1);
}

TEST_F(relay_client, answered_tcp_keepalives_are_rare_and_one_miss_is_fatal)
{
    associate();
    pass(81s);
    EXPECT_EQ(seen().tcp_keepalives, 1);
    pass(1s);
    EXPECT_EQ(seen().tcp_keepalives, 2);
    EXPECT_EQ(seen().udp_keepalives, 2);

    server.rules.acks_tcp_keepalives = false;
    pass(89s);
    EXPECT_THAT(reports, ElementsAre());
    pass(1s);
    EXPECT_THAT(reports, ElementsAre(sock_error));
}

TEST_F(relay_client, without_its_control_connection_it_lives_on_udp_keepalives)
{
    associate();
    const std::string& request = relay_server::keepalive_request;
    server.send_over_control(request.substr(0, 4));
    exchange();
    server.send_over_control(request.substr(4));
    EXPECT_TRUE(until([&] { return seen().acks == 1; }));

    server.close_control_connections();
    pass(120s);
    EXPECT_EQ(seen().udp_keepalives, 1 + 24);
    expect_round_trip();

    server.rules.acks_udp_keepalives = false;
    pass(59s);
    EXPECT_THAT(reports, ElementsAre());
    pass(1s);
    EXPECT_THAT(reports, ElementsAre(sock_error));
}

TEST_F(relay_client, a_watcher_may_close_the_relay_that_failed)
{
    associate();
    pass(2s);
    relay_async_cancel_select(*relay, note);
    const auto close_it = [](relay_ptr& failed, int, int) { failed.reset(); };
    relay_async_select(*relay, sock_error, {relay, close_it});
    relay_async_select(*relay, sock_error, note);
    server.stop();
    EXPECT_TRUE(until([&] { return !relay; }));
    pass(200s);
    EXPECT_THAT(reports, ElementsAre());
}

TEST_F(relay_client, frames_may_come_in_pieces_and_a_bad_length_renews_the_connection)
{
    associate({"--relay-udp-over-tcp"});
    ASSERT_TRUE(until([&] { return seen().streams == 3; }));
    for (const char byte : wire("000c 0001 0a000001 1388") + "hi") {
        server.send_over_stream({byte});
        exchange();
    }
    EXPECT_EQ(receive(), "hi");

    for (const char* length : {"0002", "ffff"}) {
        const int before = seen().streams;
        pass(1s);
        server.send_over_stream(wire(length));
        EXPECT_TRUE(until([&] { return seen().streams == before + 1; })) << length;
    }
    expect_round_trip();
}

TEST_F(relay_client, a_stalled_server_costs_packets_and_a_dead_one_no_busy_loop)
{
    associate({"--relay-udp-over-tcp"});
    ASSERT_TRUE(until([&] { return seen().streams == 3; }));
    const byte_vector packet(4000);
    for (int drops = 0, i = 0; drops < 21; ++i) {
        ASSERT_LT(i, 100000);
        drops = relay_sendto(*relay, packet, 0, other_host(9)) < 0 ? drops + 1 : 0;
    }
    EXPECT_EQ(relay_get_last_error(*relay), EAGAIN);
    EXPECT_TRUE(until([&] { return seen().streams == 4; }));
    expect_round_trip();

    server.stop();
    pass(3s); // fails if the loop never comes to rest
}

TEST_F(relay_client, a_tcp_relay_accepts_a_connection_and_listens_again)
{
    configure({"--relay-encrypt"});
    create(SOCK_STREAM);
    ASSERT_EQ(handshake(), 0);
    ASSERT_EQ(relay_listen(*relay), 0);
    reports.clear();
    relay_async_select(*relay, sock_readable, note);
    pass(2s);
    EXPECT_EQ(seen().tcp_keepalives, 1);
    EXPECT_THAT(reports, ElementsAre());
    relay_async_select(*relay, relay_command_done, note);

    // The caller comes through the relay too.
    const relay_ptr caller = relay_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(relay_connect(*caller, loopback(port)), 0);
    const relay_ptr accepted = relay_accept(*relay, &source);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(host_of(source), INADDR_LOOPBACK);

    EXPECT_EQ(relay_send(*caller, bytes_of("hello"), 0), 5);
    std::array<uint8_t, 5> heard{};
    EXPECT_TRUE(until([&] { return relay_recv(*accepted, heard, MSG_DONTWAIT) == 5; }));
    EXPECT_EQ(text_of(heard), "hello");

    EXPECT_TRUE(until([&] { return reports == std::vector{relay_command_done}; }));
    EXPECT_EQ(seen().command, 2);
    EXPECT_EQ(port_of(seen().public_address), port);
}

} // namespace
} // namespace gw::test
