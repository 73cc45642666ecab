// An SMS from anybody: its PDU, the remote command in it, and the reply that it may draw.
#include "common/text.h"
#include "tests/fuzz/portwarden/scene.h"

void gw::fuzz::play(const script& steps)
{
    portwarden_scene scene{steps};
    scene.await_module();
    const auto arrives = [&](const std::string& digits) {
        scene.module_says(format("+CMT: ,%zu\r\n%s", digits.size() / 2, digits.c_str()));
    };
    scene.play(steps, {{"pdu", [&](std::string_view pdu) { arrives(to_hex(pdu)); }},
                       {"digits", [&](std::string_view line) { arrives(std::string{line}); }}});
}
