// The DSP's control messages, and the voice frames in which portwarden looks for a caller's keys.
#include "tests/fuzz/portwarden/scene.h"

void gw::fuzz::play(const script& steps)
{
    portwarden_scene scene{steps};
    scene.await_module();
    const auto control = [&](std::string_view message) {
        const int channel = take_index(message, test::gsm_channel + 1);
        scene.board.feed(test::control_node(channel), bytes_of(message));
        scene.run();
    };
    // Several times over, since one frame is too short to be a key.
    const auto voice = [&](std::string_view frame) {
        for (int count = 1 + take_index(frame, 10); count > 0; --count) {
            scene.board.feed(test::voice_node(test::gsm_channel), bytes_of(frame));
            scene.run();
        }
    };
    scene.play(steps, {{"control", control}, {"voice", voice}});
}
