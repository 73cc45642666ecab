#include "vox/message_reader.h"

#include "framework/log.h"

#include <sys/socket.h>

namespace gw::vox {
namespace {

using status = message_reader::status;

status fill(int fd, byte_span field, size_t& received)
{
    if (received == field.size())
        return status::complete;
    const ssize_t n = ::recv(fd, &field[received], field.size() - received, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return status::waiting;
    if (n < 0)
        LOGSYSERR();
    if (n <= 0)
        return status::ended;
    received += static_cast<size_t>(n);
    return received == field.size() ? status::complete : status::waiting;
}

} // namespace

status message_reader::read(int fd)
{
    if (const status length = fill(fd, length_, length_received_); length != status::complete)
        return length;
    if (expected() > payload_.size()) {
        LOGFAIL();
        return status::ended;
    }
    const status payload = fill(fd, byte_span{payload_}.first(expected()), payload_received_);
    if (payload != status::complete)
        return payload;
    length_received_ = 0;
    payload_received_ = 0;
    return expected() > 0 ? status::complete : status::waiting;
}

unique_fd accept_connection(int listener)
{
    unique_fd connection{::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)};
    if (!connection)
        LOGSYSERR();
    return connection;
}

} // namespace gw::vox
