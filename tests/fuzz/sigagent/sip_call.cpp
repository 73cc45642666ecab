// SIP datagrams in and around calls: into their dialogs, and to the agent's pending transactions.
#include "tests/fuzz/sigagent/scene.h"

void gw::fuzz::play(const script& steps)
{
    const texts commands = {"hd",
                            "hu",
                            "hf",
                            "100",
                            "5",
                            ":hold",
                            ":transfer",
                            ":btransfer",
                            ":retrieve",
                            ":conf",
                            "INFO PTT=ACTIVE"};
    agent_scene scene;
    scene.start(steps, behaviour_options);
    verb_table verbs = scene.verbs();
    verbs["ui"] = [&](std::string_view text) { scene.ui(choose(text, commands), 0); };
    verbs["ui2"] = [&](std::string_view text) { scene.ui(choose(text, commands), 1); };
    perform(steps, {verbs});
    scene.require_recovery();
}
