// What a STUN server answers on the SIP socket, and what the agent then does with its new address.
#include "common/stun.h"
#include "tests/fuzz/sigagent/scene.h"

void gw::fuzz::play(const script& steps)
{
    test::udp_peer server{test::loopback(stun_default_port)};
    agent_scene scene;
    scene.start(steps, {"--mwi=1", "--spam", "--early-media"}, {"-x", "127.0.0.1"});
    scene.run_for(2s);

    std::string id; // of the latest request
    const auto stun = [&](std::string_view datagram) {
        while (const auto request = server.receive())
            id = request->substr(4, sizeof(stun_id));
        server.send(test::loopback(scene.sip_port), expand(datagram, {{"$id", id}}));
        scene.settle();
    };
    const auto call = [&](std::string_view) {
        scene.connect_incoming();
        scene.ui("hu");
    };
    perform(steps, {{{"stun", stun}, {"call", call}, {"wait", scene.verbs().at("wait")}}});
}
