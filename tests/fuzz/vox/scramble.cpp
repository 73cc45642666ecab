// The RTP descramblers: packets that are scrambled well, damaged afterwards, or not at all.
#include "tests/fuzz/vox/scene.h"

namespace gw::fuzz {
namespace {

const texts scramblers = {
    "crypt=X-ACrypt",
    "crypt=ET263",
    "crypt=VOS2000",
    "crypt=AVS",
    "crypt=N2C",
    "crypt=ECM",
    "--rc4-key=key",
    "--et263-crypt-type=2",
    "--et263-crypt-type=3",
    "--et263-crypt-type=4",
    "--et263-crypt-depth=5",
    "--et263-crypt-depth=999",
};

// As the call's own scrambler would send it.
std::string scrambled(vox_scene& scene, std::string_view packet)
{
    byte_vector buffer{packet.begin(), packet.end()};
    buffer.resize(packet.size() + vox::rtp_crypt_overhead);
    auto length = static_cast<int>(packet.size());
    for (const auto& rtp : scene.control->gateways[0]->sessions.front().rtp_sessions) {
        if (rtp->crypt)
            length = rtp->crypt->ops->encrypt(*rtp->crypt, buffer, packet.size());
    }
    return {buffer.begin(), buffer.begin() + std::max(length, 0)};
}

} // namespace

void play(const script& steps)
{
    vox_scene scene;
    scene.start(steps, scramblers, {"--et263-crypt-type=1", "--et263-crypt-depth=40"});
    scene.call(1);
    scene.call(0);

    std::string mask; // for the next packet
    const auto send = [&](std::string_view packet) {
        std::string datagram = scrambled(scene, packet);
        damage(datagram, std::exchange(mask, {}));
        scene.send_rtp(datagram);
    };
    perform(steps,
            {scene.verbs(),
             {{"scrambled", send}, {"damage", [&](std::string_view data) { mask = data; }}}});
}

} // namespace gw::fuzz
