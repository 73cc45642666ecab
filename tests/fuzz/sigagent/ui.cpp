// Any text on a line's user-interface link, in every state that a well-behaved far end leads to.
#include "tests/fuzz/sigagent/scene.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    agent_scene scene;
    scene.start(steps, behaviour_options);
    verb_table verbs = scene.verbs();
    const auto one_of = [&](const char* verb, texts first_lines, const char* body) {
        verbs[verb] = [=, act = verbs.at(verb)](data text) {
            act(choose(text, first_lines) + body);
        };
    };
    one_of("invite", {"200"}, "\r\n\r\n$sdp");
    one_of("request", {"BYE", "INVITE"}, "\r\n\r\n$sdp");
    one_of("respond", {"180", "200", "202", "404", "486", "200 INVITE"}, "\r\n\r\n$sdp");
    one_of("ack", {""}, "");
    perform(steps, {verbs});
}
