#include "boardsim/listener.h"

#include "common/inet.h"
#include "platform/root.h"

#include <cstdio>

namespace gw::boardsim {

listener::~listener()
{
    if (socket_)
        ::unlink(platform::host_path(path_).c_str());
}

bool listener::listen(int type)
{
    const std::string draft = path_ + ".new";
    const std::string host_draft = platform::host_path(draft);
    const sockaddr_un address = platform::unix_address(draft);
    ::unlink(host_draft.c_str());
    socket_.reset(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    return socket_ && ::bind(fd(), as_sockaddr(address), sizeof address) == 0 &&
           ::listen(fd(), SOMAXCONN) == 0 &&
           std::rename(host_draft.c_str(), platform::host_path(path_).c_str()) == 0;
}

unique_fd listener::accept()
{
    return unique_fd{::accept4(fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
}

} // namespace gw::boardsim
