// The owner of one file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace gw {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_{fd} {}
    unique_fd(unique_fd&& other) noexcept : fd_{other.release()} {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

    // Leaves errno alone: a failing path closes first and reports afterwards.
    void reset(int fd = -1)
    {
        const int saved = errno;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
        errno = saved;
    }

private:
    int fd_ = -1;
};

} // namespace gw
