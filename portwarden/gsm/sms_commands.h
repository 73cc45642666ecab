// The commands that the device takes by SMS: INFO, and RESET and REBOOT with a password.
#pragma once

#include "portwarden/gsm/gsm_module.h"

namespace gw::portwarden {

void handle_sms(gsm_module& module, const decoded_sms& sms);

} // namespace gw::portwarden
