// The auto diallers, each of which keeps one SIP line client in a call with a configured contact.
#pragma once

#include "portwarden/talk_group.h"

namespace gw::portwarden {

struct sfcli;

struct auto_dialer {
    timer_ptr timer;
    sfcli* client = nullptr; // which owns the dialler
    int contact = 0;
    int alias_position = 1; // among the contacts of the same group
};

// Gives each contact the first client of its group that has no dialler yet.
void auto_dial_register(const talk_groups& groups);

} // namespace gw::portwarden
