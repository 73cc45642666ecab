// What the DSP's voice and control nodes deliver, through to the lines and the other radio.
#include "tests/fuzz/vox/scene.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    vox_scene scene;
    scene.board.nodes.insert("/dev/kvdspctl0");
    scene.start(steps, {"--input=kvdspctl"});
    scene.call(0);
    const auto feed = [&](const char* node, data bytes, size_t size) {
        std::string message{bytes};
        message.resize(size);
        scene.board.feed(node, bytes_of(message));
        test::settle();
    };
    scene.verbs().at("floor")("2");
    perform(steps,
            {scene.verbs(),
             {{"frame", [&](data frame) { feed("/dev/kvdsp0", frame, kvdsp::frame_size); }},
              {"bytes", [&](data bytes) { feed("/dev/kvdsp0", bytes, bytes.size()); }},
              {"control", [&](data text) { feed("/dev/kvdspctl0", text, kvdsp::message_size); }}}});
}
