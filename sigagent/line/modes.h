// The state tables of a line: the default set, and those of operating modes 1 to 5.
#pragma once

#include "sigagent/line/line.h"
#include "sigagent/runtime/state.h"

namespace gw::sigagent {

// The set that the `mode` option chooses.
const state_handle<line>& line_state_handle(const settings& config);

// The hook of every set: reports each transition in the `newui` dialect.
int line_send_state(line& l);

} // namespace gw::sigagent
