// The texts of sigagent's lines, which carry what the far end chose, and bytes from vox's side.
#include "tests/fuzz/portwarden/scene.h"

void gw::fuzz::play(const script& steps)
{
    portwarden_scene scene{steps};
    scene.play(steps, {{"line",
                        [&](std::string_view text) {
                            const int line = take_index(text, 3);
                            scene.line_says(line, text);
                        }},
                       {"unit", [&](std::string_view text) {
                            const int unit = 1 + take_index(text, test::gsm_unit);
                            scene.unit_says(unit, text);
                        }}});
}
