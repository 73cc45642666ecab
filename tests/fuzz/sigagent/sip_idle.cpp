// SIP datagrams from anybody to an agent without a call, and answers to its registration.
#include "tests/fuzz/sigagent/scene.h"

void gw::fuzz::play(const script& steps)
{
    agent_scene scene;
    scene.start(steps, behaviour_options);
    verb_table verbs = scene.verbs();
    verbs.erase("ui");
    verbs.erase("ui2");
    perform(steps, {verbs});
    scene.require_recovery();
}
