// The SIP descramblers: datagrams that are scrambled well, damaged afterwards, or not at all.
#include "tests/fuzz/sigagent/scene.h"
#include "tests/support/scrambler_settings.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    test::configure_scramblers();
    agent_scene scene;
    scene.start(steps, {"--fast-crypt", "--rc4-crypt", "--rc4-key=key", "--et263-crypt",
                        "--et263-crypt-type=2", "--et263-crypt-type=3", "--et263-crypt-type=4",
                        "--et263-crypt-dep=1", "--et263-crypt-dep=9999", "--vos-crypt",
                        "--avs-crypt", "--n2c-crypt", "--ecm-crypt"});

    std::string mask; // for the next datagram
    const auto scrambled = [&](data text) {
        byte_vector bytes{text.begin(), text.end()};
        sigagent::scramble_datagram(*scene.agent, bytes);
        std::string datagram{text_of(bytes)};
        damage(datagram, std::exchange(mask, {}));
        scene.peer.send(datagram);
    };
    perform(steps, {{{"scrambled", scrambled},
                     {"damage", [&](data bytes) { mask = bytes; }},
                     {"raw", [&](data datagram) { scene.peer.send(datagram); }}}});
}
