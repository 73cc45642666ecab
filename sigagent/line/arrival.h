// The three ways in which a line takes a new incoming call.
#pragma once

#include "sigagent/line/line.h"

namespace gw::sigagent {

// The call becomes current. It is refused when the line's state has no row for a new call.
void line_ring(call_ptr c);

// The call waits beside the current one. -1 when too many do: the call is destroyed, and its INVITE
// is still to be refused.
int line_let_wait(call_ptr c);

// Ends `old`, current or pending, and puts the new call in its place (RFC 3891). That is answered
// at once, unless `old` still rang here.
void line_replace_call(call& old, call_ptr replacement);

} // namespace gw::sigagent
