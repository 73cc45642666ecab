#include "boardsim/serial_line.h"

#include "platform/root.h"

#include <fcntl.h>
#include <termios.h>

#include <cstdlib>
#include <tuple>

namespace gw::boardsim {

serial_line::~serial_line()
{
    if (slave_)
        ::unlink(platform::host_path(serial_node).c_str());
}

bool serial_line::create()
{
    char name[64];
    master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_ || ::unlockpt(master_.get()) < 0 ||
        ::ptsname_r(master_.get(), name, sizeof name) != 0)
        return false;
    slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));

    // Raw from the start, or the terminal would echo the module's words back to it.
    termios mode{};
    if (::tcgetattr(slave_.get(), &mode) < 0)
        return false;
    ::cfmakeraw(&mode);
    const std::string link = platform::host_path(serial_node);
    ::unlink(link.c_str());
    return ::tcsetattr(slave_.get(), TCSANOW, &mode) == 0 && ::symlink(name, link.c_str()) == 0;
}

void serial_line::watch(poll_set& set)
{
    set.add(master_.get(), POLLIN, {*this, on_readable});
}

void serial_line::on_readable(serial_line& self, short)
{
    char block[4096];
    const ssize_t size = ::read(self.master_.get(), block, sizeof block);
    if (size > 0)
        self.module_.receive({block, static_cast<size_t>(size)});
}

void serial_line::flush()
{
    const std::string text = module_.take_output();
    if (!text.empty())
        std::ignore = ::write(master_.get(), text.data(), text.size());
}

} // namespace gw::boardsim
