// What the objects of portwarden share. It outlives them all.
#pragma once

#include "portwarden/audio/prompt_player.h"
#include "portwarden/talk_group.h"

namespace gw::portwarden {

// How the talk floor is reported over a SIP line: PTT_INFO_MODE.
enum class report_format { words, digits };

struct context {
    report_format ptt_info_mode = report_format::words;
    talk_groups groups;
    prompt_players players;
    unique_fd gpio;
    int radio_read_failures = 0; // in a row, on the DSP control devices of all radio ports
};

} // namespace gw::portwarden
