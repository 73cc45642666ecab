// The root record of portwarden, which owns every object of the program.
#pragma once

#include "portwarden/auto_reboot.h"
#include "portwarden/brocst.h"
#include "portwarden/gsm/gsm_module.h"
#include "portwarden/ptt_port.h"
#include "portwarden/recorder.h"
#include "portwarden/sfcli.h"

#include <vector>

namespace gw::portwarden {

// An object that could not be created is null. Destroying the record releases the radios.
struct controller {
    context shared;
    auto_reboot reboot;
    std::vector<std::unique_ptr<sfcli>> clients;
    std::vector<std::unique_ptr<ptt_port>> ports;
    std::unique_ptr<gsm_module> gsm;
    std::vector<std::unique_ptr<recorder>> recorders;
    std::unique_ptr<brocst> broadcast;
};

// The whole program, ready for the loop. None without the GPIO device.
std::unique_ptr<controller> controller_create();

} // namespace gw::portwarden
