// Where absolute paths lead: to the real file system, or under GATEWAY_ROOT as in a chroot.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

namespace gw::platform {

// True when GATEWAY_ROOT is set. Only platform/ has a reason to ask.
bool simulated();

// The name under which the host knows `path`. Relative paths, /proc and /dev/urandom are unchanged;
// under a root, ".." leads no higher than the root itself.
std::string host_path(std::string_view path);

// The address of the unix-domain socket at `path`, which is cut to 107 characters.
sockaddr_un unix_address(std::string_view path);

// The whole content of the file at `path`; none, with errno set, when it cannot be read.
std::optional<std::string> read_file(std::string_view path);

} // namespace gw::platform
