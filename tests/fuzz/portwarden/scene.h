// portwarden as its fuzzers meet it: radios, SIP lines and a GSM module, all in one talk group.
#pragma once

#include "tests/fuzz/engine/script.h"
#include "tests/portwarden/support/rig.h"

namespace gw::fuzz {

class portwarden_scene : public test::rig {
public:
    explicit portwarden_scene(const script& steps);

    // Until the module is logged in and set up.
    void await_module();

    // Plays the steps, with the scene's own verbs beside the fuzzer's: "wait MS", "press RADIO",
    // "release RADIO", "keys CHANNEL KEYS", "ring" and "hang_up". Radios count from 0 here.
    // Afterwards no radio may stay keyed.
    void play(const script& steps, const verb_table& verbs);

private:
    void skip(std::chrono::milliseconds duration, int hops);
    verb_table own_verbs();
};

} // namespace gw::fuzz
