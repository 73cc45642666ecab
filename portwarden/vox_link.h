// A member's link to its media control unit in vox, and the steps of passing the floor over it.
#pragma once

#include "portwarden/talk_group.h"

namespace gw::portwarden {

// The modes of a unit.
inline constexpr std::string_view opt_read = "opt=READ";   // its input feeds the group
inline constexpr std::string_view opt_write = "opt=WRITE"; // it plays what the group says
inline constexpr std::string_view opt_pause = "opt=PAUSE";
inline constexpr std::string_view opt_stop = "opt=STOP";

// Connects to the member's unit, once and for all, and sets it up. A member that has a DSP channel
// names it.
void vox_grouping(talk_group_member& member, int group_number, std::string_view initial_mode,
                  std::string_view type_command);

// Without a link the command is dropped.
void emit_event_to_vox(const talk_group_member& member, std::string_view command);

// The member starts or stops talking: its unit and the rest of its group follow.
void pass_floor(talk_group_member& member, floor_word word);

// For a party whose floor comes as reports, which it may repeat. Saying again that it talks
// gives it no more time on the radios than their limit.
void report_floor(talk_group_member& member, floor_word word);

// For a party that hangs up. If it held the floor, the radios would stay keyed on dead air.
void give_back_floor(talk_group_member& member);

} // namespace gw::portwarden
