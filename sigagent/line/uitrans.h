// A line's text link to its user-interface peer.
#pragma once

#include "sigagent/line/line.h"
#include "sigagent/runtime/ksock.h"

namespace gw::sigagent {

int line_connect_ui(line& l, ksock_list& sockets);

// A dotted address gives a UDP socket connected to it; any other a unix socket at `local_path`.
unique_fd create_ui_socket(const std::string& address, const std::string& local_path);

// Acts on one text from the peer.
int line_ui_command(line& l, std::string text);

// Queues one text for the peer. Never waits for it, however slow it is.
int line_ui_cmd(line& l, std::string_view text);

// A value from the far end without its control characters, which the peer would read as the end of
// one text and the start of another.
std::string ui_safe(std::string_view value);

void line_show_pending_call(line& l);

} // namespace gw::sigagent
