// The recorder, whose unit takes whatever its group says.
#pragma once

#include "portwarden/context.h"

namespace gw::portwarden {

struct recorder : ata_state_machine<recorder>, talk_group_member {};

// None when the group has no recording address.
std::unique_ptr<recorder> recorder_create(const context& shared, int group_number, int unit);

} // namespace gw::portwarden
