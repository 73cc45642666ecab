// What a relay server says to vox: in the handshake, as keepalives, and around a call's RTP.
#include "tests/fuzz/engine/raw_relay.h"
#include "tests/fuzz/vox/scene.h"

void gw::fuzz::play(const script& steps)
{
    raw_relay relay;
    vox_scene scene;
    scene.start(
        steps, {"--relay-encrypt", "--relay-udp-ext1", "--relay-bind-ext1", "--relay-udp-over-tcp"},
        {"--transport=relay", "--channels=1", "--relay-server=127.0.0.1", "--relay-username=user",
         "--relay-password=secret"});
    const sockaddr_in beyond_relay = make_address(0xc0000201, 4000);
    const auto settle = [&] { require(test::settle(), "the loop comes to rest"); };
    perform(steps, {scene.verbs(),
                    relay.verbs(settle),
                    {{"call", [&](std::string_view) { scene.call(0, beyond_relay); }},
                     {"local_call", [&](std::string_view) { scene.call(0); }}}});
}
