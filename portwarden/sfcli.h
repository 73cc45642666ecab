// A SIP line client: the user-interface peer of one line of sigagent, as a talk group member.
#pragma once

#include "portwarden/auto_dial.h"
#include "portwarden/context.h"

namespace gw::portwarden {

// Periods without news from the far end after which a call is given up.
inline constexpr int keepalive_periods = 3;

// What the client last learned from its group.
enum class floor_state { unknown = 0, taken = 1, free = 2 };

struct sfcli : ata_state_machine<sfcli>, talk_group_member {
    int group_id = 0;
    std::unique_ptr<socket_callback> line_link;
    timer_ptr report_timer; // never started: a report is sent once, whether echoed or not
    timer_ptr write_timer;  // limits how long the group talks to the line
    std::unique_ptr<auto_dialer> dialer;
    floor_state floor = floor_state::unknown;
    int keepalive_counter = 0;
    bool registered = false;
    report_format ptt_info_mode = report_format::words;
};

std::unique_ptr<sfcli> sfcli_create(const context& shared, int index, int unit);

// Acts on one text from the line.
void process_qov_info(sfcli& client, std::string_view line);

// Tells the far end whether a member of the group talks.
void send_ptt_state(sfcli& client);

} // namespace gw::portwarden
