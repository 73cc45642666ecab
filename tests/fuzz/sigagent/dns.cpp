// What a name server answers, to a lookup from the loop and to one that the agent waits for.
#include "tests/fuzz/sigagent/scene.h"
#include "tests/support/scratch_root.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    constexpr size_t header_size = 12;
    test::write_file("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    test::udp_peer server{test::loopback(53)};
    agent_scene scene;

    // "$id" and "$question" are those of the latest query.
    std::string query(header_size, '\0');
    const auto answer = [&](data datagram) {
        server.send(server.last_sender(),
                    expand(datagram, {{"$id", query.substr(0, 2)},
                                      {"$question", query.substr(header_size)}}));
    };
    std::string prepared; // sent at once for each query
    scene.other_peers = [&] {
        const auto received = server.receive();
        if (received && received->size() >= header_size)
            query = *received;
        if (received && !prepared.empty())
            answer(prepared);
        return received.has_value();
    };
    scene.start(steps, {"--early-media"});

    const auto in_via = [&](data name) {
        scene.peer.send(test::compose_sip(
            {"OPTIONS sip:200@127.0.0.1 SIP/2.0",
             std::string{"Via: SIP/2.0/UDP far;maddr="}.append(name), "From: <sip:100@far>;tag=a",
             "To: <sip:200@far>", "Call-ID: " + scene.peer.new_call().call_id, "CSeq: 1 OPTIONS"},
            {}));
    };
    const auto in_sdp = [&](data name) {
        scene.peer.invite({.body = test::audio_sdp{.address = std::string{name}}.text()});
        scene.ui("hd");
        scene.ui("hu");
    };
    perform(steps, {{{"in_via", in_via},
                     {"in_sdp", in_sdp},
                     {"prepare", [&](data datagram) { prepared = datagram; }},
                     {"answer", [&](data datagram) { answer(datagram), scene.settle(); }},
                     {"wait", scene.verbs().at("wait")}}});
}
