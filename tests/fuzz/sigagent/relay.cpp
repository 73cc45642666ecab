// What a relay server says to the agent: in the handshake, as keepalives, and around SIP datagrams.
#include "tests/fuzz/engine/raw_relay.h"
#include "tests/fuzz/sigagent/scene.h"
#include "tests/support/hex.h"

void gw::fuzz::play(const script& steps)
{
    raw_relay relay;
    agent_scene scene;

    // The agent exits without a relay. So only its first visit gets the script's handshake, a piece
    // whenever it waits, and any further one is granted.
    const texts pieces = data_of(steps, "handshake");
    auto next = pieces.begin();
    const auto serve_edges = scene.clock.on_wait;
    scene.clock.on_wait = [&] {
        relay.serve();
        if (!scene.agent->phone.relay && relay.visits() > 1)
            relay.send_control(
                text_of(test::hex("05 00  05 00 00 01 7f000001 0439  1f40 7c000002")));
        else if (!scene.agent->phone.relay && next != pieces.end())
            relay.send_control(*next++);
        serve_edges();
    };
    scene.start(steps, {"--relay-encrypt", "--relay-udp-ext1", "--relay-bind-ext1"},
                {"--relay-server=127.0.0.1,127.0.0.1", "--relay-port=1080", "--relay-user=user",
                 "--relay-passwd=secret"});

    // It also exits when a keepalive fails, so the script sends those and the clock stands still.
    const auto keepalive = [&](std::string_view) { relay_keepalive(*scene.agent->phone.relay); };
    perform(steps, {relay.verbs([&] { scene.settle(); }), {{"keepalive", keepalive}}});
}
