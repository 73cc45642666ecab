// The options of vox.
#pragma once

#include "framework/options.h"

namespace gw::vox {

std::span<const app_option> option_table();

// What "--help" prints.
std::string usage_text();

} // namespace gw::vox
