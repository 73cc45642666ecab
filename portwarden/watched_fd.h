// A descriptor that the loop reads from for as long as it is open.
#pragma once

#include "framework/loop.h"
#include "platform/unique_fd.h"

namespace gw::portwarden {

class watched_fd {
public:
    watched_fd() = default;
    watched_fd(const watched_fd&) = delete;
    watched_fd& operator=(const watched_fd&) = delete;
    ~watched_fd() { close(); }

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int get() const { return fd_.get(); }

    void watch(unique_fd fd, sock_callback reader)
    {
        close();
        fd_ = std::move(fd);
        reader_ = reader;
        register_sock(fd_.get(), sock_readable, reader_);
    }

    // For a descriptor whose other end is gone: poll would report it at once, for ever.
    void stop_watching()
    {
        if (reader_)
            unregister_sock(fd_.get(), std::exchange(reader_, {}));
    }

    void close()
    {
        stop_watching();
        fd_.reset();
    }

private:
    unique_fd fd_;
    sock_callback reader_;
};

} // namespace gw::portwarden
