// What a STUN server says to vox: at start-up, to the sockets in the pool, and in a call.
#include "common/stun.h"
#include "tests/fuzz/vox/scene.h"

void gw::fuzz::play(const script& steps)
{
    test::udp_peer server{test::loopback(stun_default_port)};
    // The identifier of each client's last request, which is "$id" in a step.
    std::map<uint16_t, std::string> requests;
    const auto answer = [&](std::string_view datagram) {
        while (const auto request = server.receive())
            requests[port_of(server.last_sender())] =
                request->substr(std::min<size_t>(4, request->size()), 16);
        for (const auto& [port, id] : requests)
            server.send(test::loopback(port), expand(datagram, {{"$id", id}}));
    };

    vox_scene scene;
    const texts first_answers = data_of(steps, "at_start");
    auto next = first_answers.begin();
    scene.clock.on_wait = [&] {
        if (next != first_answers.end())
            answer(*next++);
    };
    scene.start(steps, {}, {"--transport=stun", "--channels=1", "--stun-server=127.0.0.1"});
    scene.clock.on_wait = nullptr;

    const auto stun = [&](std::string_view datagram) {
        answer(datagram);
        test::settle();
    };
    const auto call = [&](std::string_view) { scene.call(0, make_address(0xc0000201, 4000)); };
    perform(steps, {scene.verbs(), {{"stun", stun}, {"call", call}}});
}
