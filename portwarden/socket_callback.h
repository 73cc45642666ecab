// The unix-domain endpoint of every link to vox and sigagent, with its line reader. Nothing here
// ever blocks: a peer that stalls must not keep the loop from releasing a radio.
#pragma once

#include "portwarden/watched_fd.h"

#include <sys/un.h>

#include <memory>
#include <string_view>

namespace gw::portwarden {

using line_handler = callback<void(std::string_view line)>;

enum class link_kind { stream, datagram };

struct socket_callback {
    line_handler handler;
    link_kind kind = link_kind::stream;
    sockaddr_un peer{}; // where a datagram endpoint sends to
    watched_fd socket;
};

// Binds a datagram socket to the path, or connects a stream socket to it. None on failure.
std::unique_ptr<socket_callback> callback_create(line_handler handler, std::string_view path,
                                                 link_kind kind);

void set_default_path(socket_callback& endpoint, std::string_view path);

// Sends the text and a line end to the peer as one datagram. Returns the bytes sent, or -1.
int unix_write(const socket_callback& endpoint, std::string_view text);

// The line without the white space at either end.
std::string_view chop(std::string_view line);

} // namespace gw::portwarden
