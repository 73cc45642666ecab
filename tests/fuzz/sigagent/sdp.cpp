// SDP at each place where the agent reads one: offers and answers, early, late and within a call.
#include "tests/fuzz/sigagent/scene.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    agent_scene scene;
    scene.vox().codecs = {"ulaw", "alaw", "g729a", "g729ab", "g7231", "gsm", "t38fax"};
    scene.start(steps, {"--t38", "--early-media", "--obddtmf=1", "--ptime=30", "--alias-codec"});
    const verb_table verbs = scene.verbs();
    const auto carrying = [&](const char* verb, std::string first_line) {
        return [&verbs, verb, first_line](data sdp) {
            verbs.at(verb)((first_line + "\r\n\r\n").append(sdp));
        };
    };
    const auto ui = [&](data text) {
        scene.ui(choose(text, {"hd", "hu", "100", ":hold", ":retrieve", "ced"}));
    };
    perform(steps, {{{"offer", carrying("invite", "200")},
                     {"reoffer", carrying("request", "INVITE")},
                     {"ack", carrying("ack", "")},
                     {"early", carrying("respond", "183 INVITE")},
                     {"answer", carrying("respond", "200 INVITE")},
                     {"ui", ui}}});
    scene.require_recovery();
}
