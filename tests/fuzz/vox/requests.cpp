// The requests on a gateway's socket and the commands on a unit's, while audio flows.
#include "tests/fuzz/vox/scene.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    vox_scene scene;
    scene.start(steps, {"crypt=N2C", "--audio=dummy", "--enable-et263-crypt=1"});
    scene.call(0);

    // Each connects when it is first used. A unit's connection takes the place of the scene's.
    const texts paths = {"/tmp/vox0",      "/tmp/vox0",      "/tmp/vox1",     "/tmp/.vox_cli1",
                         "/tmp/.vox_cli4", "/tmp/.vox_cli5", "/tmp/.vox_cli8"};
    std::map<int, test::vox_link> links;
    const auto index_in = [&](data& text) {
        return take_index(text, static_cast<int>(paths.size()));
    };
    const auto link_in = [&](data& text) -> test::vox_link& {
        const int index = index_in(text);
        if (!links.contains(index))
            links.emplace(index, scene.connect(paths[index]));
        return links.at(index);
    };
    const auto message = [&](data text) {
        test::vox_link& link = link_in(text);
        link.send(bytes_of(text));
    };
    const auto bytes = [&](data text) {
        test::vox_link& link = link_in(text);
        link.send_raw(bytes_of(text));
    };
    const auto close = [&](data text) {
        links.erase(index_in(text));
        test::settle();
    };
    perform(steps, {scene.verbs(), {{"message", message}, {"bytes", bytes}, {"close", close}}});
}
