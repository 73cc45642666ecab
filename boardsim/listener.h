// A listening unix-domain socket under the root, whose name goes away with it.
#pragma once

#include "platform/unique_fd.h"

#include <string>

namespace gw::boardsim {

class listener {
public:
    explicit listener(std::string path) : path_{std::move(path)} {}
    ~listener();

    // Replaces whatever has the name. Whoever sees the name can connect.
    bool listen(int type);
    unique_fd accept();

    const std::string& path() const { return path_; }
    int fd() const { return socket_.get(); }

private:
    std::string path_;
    unique_fd socket_;
};

} // namespace gw::boardsim
