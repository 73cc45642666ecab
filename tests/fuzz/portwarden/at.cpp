// What the GSM module says on the serial line, from the moment it is opened.
#include "tests/fuzz/portwarden/scene.h"

void gw::fuzz::play(const script& steps)
{
    using data = std::string_view;
    portwarden_scene scene{steps};
    const texts models = {"SIMCOM_SIM900", "GTM900", "+CGMM: MTK2", "+GMM: Model 237", "other"};
    scene.play(steps,
               {{"bytes", [&](data bytes) { scene.module_sends(bytes); }},
                {"say", [&](data line) { scene.module_says(std::string{line}); }},
                // While the module does not answer by itself, the script's lines are the replies.
                {"mute", [&](data) { scene.module.mute = !scene.module.mute; }},
                {"model", [&](data name) { scene.module.model = choose(name, models); }},
                {"login", [&](data) { scene.await_module(); }}});
}
