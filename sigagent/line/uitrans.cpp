#include "sigagent/line/uitrans.h"

#include "platform/root.h"
#include "sigagent/app.h"
#include "sigagent/runtime/address.h"
#include "sigagent/runtime/log.h"

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace gw::sigagent {
namespace {

// A unix datagram socket may hold as few as ten texts, and one call makes more. Those that a busy
// peer has no room for are offered again, because a lost "bz" would leave it in a dead call.
constexpr auto backlog_retry_time = 20ms;
constexpr size_t max_backlog = 256;

bool uses_console(const line& l)
{
    return l.ui_addr.empty();
}

bool uses_unix_socket(const line& l)
{
    return !uses_console(l) && std::holds_alternative<sockaddr_un>(l.ui_peer);
}

// Any local process may send to the line's socket, but only the peer works the line. A UDP link is
// connected, so there the kernel has already checked the sender.
bool is_from_peer(const line& l, const sockaddr_un& sender, socklen_t size)
{
    const size_t offset = offsetof(sockaddr_un, sun_path);
    if (size <= offset)
        return false; // an unbound sender has no name
    const size_t room = std::min(size_t{size} - offset, sizeof sender.sun_path);
    const std::string_view name{sender.sun_path, ::strnlen(sender.sun_path, room)};
    const auto* peer = std::get_if<sockaddr_un>(&l.ui_peer);
    return peer && !name.empty() && name == peer->sun_path;
}

destination peer_of(const line& l)
{
    if (parse_sockaddr_in(l.ui_addr))
        return {};
    return platform::unix_address(l.ui_addr);
}

void queue_datagram(line& l, const std::string& datagram)
{
    ksock_sendto(app_of(l).sockets, l.ui_fd.get(), bytes_of(datagram), l.ui_peer);
}

void add_to_backlog(line& l, std::string datagram)
{
    if (l.ui_backlog.size() == max_backlog)
        l.ui_backlog.pop_front();
    l.ui_backlog.push_back(std::move(datagram));
}

int retry_backlog(line& l)
{
    for (; !l.ui_backlog.empty(); l.ui_backlog.pop_front()) {
        const byte_view text = bytes_of(l.ui_backlog.front());
        if (send_buf_send(l.ui_fd.get(), {{text.begin(), text.end()}, l.ui_peer}) >= 0)
            continue;
        if (errno == EAGAIN)
            return timer_again;
        LOG("send error:%s", std::strerror(errno));
    }
    return timer_done;
}

int ui_trans_send(line& l, ksock& sock)
{
    auto datagram = klist_pop(sock.queue);
    if (!datagram || send_buf_send(sock.fd, *datagram) >= 0)
        return 0;
    if (errno != EAGAIN)
        return FAIL_WITH("send error:%s", std::strerror(errno));

    // poll cannot tell when the peer of an unconnected socket has room again.
    for (; datagram; datagram = klist_pop(sock.queue))
        add_to_backlog(l, std::string{text_of(datagram->data)});
    return ktimer_restart(timers_of(l), backlog_retry_time, retry_backlog, l);
}

// At its end the console would be readable for ever.
int close_console(line& l, ksock& sock)
{
    l.ui_fd.reset();
    sock.fd = -1;
    return 0;
}

int take_console_input(line& l, std::string_view typed)
{
    for (const char c : typed) {
        l.console_input += c;
        if (c == '\n' || l.console_input.size() == app_of(l).gs_buffer.size())
            line_ui_command(l, std::exchange(l.console_input, {}));
    }
    return 0;
}

int ui_trans_recv(line& l, ksock& sock)
{
    const byte_span buffer = app_of(l).gs_buffer;
    sockaddr_un sender{};
    socklen_t size = sizeof sender;
    const ssize_t length = uses_console(l) ? ::read(sock.fd, buffer.data(), buffer.size())
                                           : ::recvfrom(sock.fd, buffer.data(), buffer.size(), 0,
                                                        as_sockaddr(sender), &size);
    if (length < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (length <= 0 && uses_console(l))
        return close_console(l, sock);
    if (length < 0)
        return -1;
    if (uses_unix_socket(l) && !is_from_peer(l, sender, size)) {
        LOG("dropped %zd bytes that are not from the peer", length);
        return 0;
    }

    const std::string text{text_of(buffer.first(static_cast<size_t>(length)))};
    return uses_console(l) ? take_console_input(l, text) : line_ui_command(l, text);
}

int ui_trans_error(line& l, ksock& sock)
{
    if (uses_console(l))
        return close_console(l, sock);
    // poll reports an ICMP error again and again until it is fetched.
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &size);
}

void say_hello(const line& l)
{
    const ui_dialect dialect = settings_of(l).gi_old_ui;
    if (dialect == ui_dialect::oldui)
        return;
    const byte_view hello = bytes_of(
        dialect == ui_dialect::newui ? "STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n" : "RSIP");
    if (send_buf_send(l.ui_fd.get(), {{hello.begin(), hello.end()}, l.ui_peer}) < 0)
        LOG("send error:%s", std::strerror(errno));
}

} // namespace

unique_fd create_ui_socket(const std::string& address, const std::string& local_path)
{
    const std::optional<sockaddr_in> peer = parse_sockaddr_in(address);
    unique_fd fd{::socket(peer ? AF_INET : AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd) {
        LOG("socket create error:%s", std::strerror(errno));
        return {};
    }
    if (peer) {
        if (::connect(fd.get(), as_sockaddr(*peer), sizeof *peer) == 0)
            return fd;
        LOG("connect error:%s", std::strerror(errno));
        return {};
    }

    const sockaddr_un local = platform::unix_address(local_path);
    ::unlink(local.sun_path);
    LOG("create socket %d with %s", fd.get(), local_path.c_str());
    if (::bind(fd.get(), as_sockaddr(local), sizeof local) == 0)
        return fd;
    LOG("socket bind error:%s", std::strerror(errno));
    return {};
}

int line_connect_ui(line& l, ksock_list& sockets)
{
    l.ui_fd = uses_console(l) ? unique_fd{::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)}
                              : create_ui_socket(l.ui_addr, l.ui_cli_addr);
    if (!l.ui_fd)
        return FAIL_WITH("socket create error!");
    l.ui_peer = peer_of(l);
    if (!uses_console(l))
        say_hello(l);
    return ksock_register(sockets, l.ui_fd.get(), {l, ui_trans_send}, {l, ui_trans_recv},
                          {l, ui_trans_error});
}

int line_ui_cmd(line& l, std::string_view text)
{
    std::string datagram{text};
    if (uses_console(l)) {
        // Not queued: standard input, when it is a pipe, never becomes writable.
        std::printf("\x1b[1;36m%s\n\x1b[m", datagram.c_str());
        std::fflush(stdout);
        return 0;
    }

    datagram += '\0';
    if (l.ui_backlog.empty())
        queue_datagram(l, datagram);
    else
        add_to_backlog(l, std::move(datagram));
    return 0;
}

std::string ui_safe(std::string_view value)
{
    std::string safe{value};
    std::erase_if(safe, [](unsigned char c) { return c < ' ' || c == 0x7f; });
    return safe;
}

} // namespace gw::sigagent
