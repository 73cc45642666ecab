// A line's text link to its user-interface peer.
#pragma once

#include "sigagent/line/line.h"
#include "sigagent/runtime/ksock.h"

namespace gw::sigagent {

int line_connect_ui(line& l, ksock_list& sockets);

// Queues one text for the peer.
int line_ui_cmd(line& l, std::string_view text);

// A value from the far end without its control characters, which the peer would read as the end of
// one text and the start of another.
std::string ui_safe(std::string_view value);

void line_show_pending_call(line& l);

} // namespace gw::sigagent
