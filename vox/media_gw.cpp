#include "vox/media_gw.h"

#include "common/inet.h"
#include "common/text.h"
#include "framework/loop.h"
#include "framework/options.h"
#include "framework/quiet_socks.h"
#include "framework/sockets.h"
#include "platform/board.h"

#include <fcntl.h>

#include <cstdio>

namespace gw::vox {
namespace {

constexpr uint16_t default_tcp_port = 2427;
constexpr auto watchdog_period = 1s;

unique_fd vox_listen_unix(std::string_view path)
{
    DLOG("listen on unix socket: %s", std::string{path}.c_str());
    return unix_listen(path);
}

unique_fd vox_listen_tcp(std::string_view text)
{
    // Read as strictly as the agent reads the address it connects to.
    const auto address = parse_dotted_endpoint(text, default_tcp_port);
    if (!address) {
        LOGFAIL();
        return {};
    }
    DLOG("listen on tcp socket: %s", std::string{text}.c_str());
    return tcp_listen(*address);
}

void media_session_sock_callback(media_session& session, int, int fd)
{
    const message_reader::status status = session.requests.read(fd);
    if (status == message_reader::status::complete)
        media_session_process_packet(session, session.requests.message());
    else if (status == message_reader::status::ended)
        media_session_close(session);
}

void media_gw_listen_callback(media_gw& gateway, int, int listener)
{
    if (unique_fd connection = accept_connection(listener))
        create_media_session(gateway, std::move(connection));
}

void do_watchdog(media_gw& gateway)
{
    const uint8_t kick = 1;
    if (::write(gateway.watchdog.get(), &kick, sizeof kick) < 0)
        LOGSYSERR();
}

int decimal_option(std::string_view name)
{
    return leading_int(app_getopt(name).value_or(""));
}

} // namespace

unique_fd vox_listen(std::string_view address)
{
    constexpr std::string_view unix_prefix = "unix:";
    constexpr std::string_view tcp_prefix = "tcp:";
    if (address.starts_with(unix_prefix))
        return vox_listen_unix(address.substr(unix_prefix.size()));
    if (address.starts_with(tcp_prefix))
        return vox_listen_tcp(address.substr(tcp_prefix.size()));
    if (!contains(address, "/"))
        return vox_listen_tcp(address);
    DLOG("listen unix socket: %s", std::string{address}.c_str());
    return vox_listen_unix(address);
}

std::unique_ptr<media_gw> create_media_gw(const std::string& address,
                                          std::vector<device_ptr> devices)
{
    auto gateway = std::make_unique<media_gw>();
    gateway->address = address;
    gateway->devices = std::move(devices);
    gateway->listener = vox_listen(address);
    if (!gateway->listener) {
        LOGFAIL();
        return nullptr;
    }
    // A TCP client may give up between the poll and the accept.
    ::fcntl(gateway->listener.get(), F_SETFL, O_NONBLOCK);
    if (register_quiet_sock(gateway->listener.get(), {*gateway, media_gw_listen_callback}) < 0)
        return nullptr;
    gateway->enable_et263_crypt = decimal_option("enable-et263-crypt") != 0;
    gateway->avs_crypt_port = static_cast<uint16_t>(decimal_option("avs-crypt-port"));
    return gateway;
}

void media_gw_start_watchdog(media_gw& gateway)
{
    gateway.watchdog = platform::open_device("/dev/watchdog", O_RDWR);
    if (!gateway.watchdog)
        return LOGSYSERR();
    std::fprintf(stderr, "vox: enable watchdog\n");
    gateway.watchdog_timer = create_timer(watchdog_period, {gateway, do_watchdog});
    start_timer(*gateway.watchdog_timer, timer_repeat);
}

media_gw::~media_gw()
{
    unregister_object(this);
}

media_session::media_session(media_gw& owner, unique_fd connection)
    : gateway{owner}, socket{std::move(connection)}, crypt_kind{owner.enable_et263_crypt
                                                                    ? rtp_crypt_kind::et263
                                                                    : rtp_crypt_kind::none}
{
    register_quiet_sock(socket.get(), {*this, media_session_sock_callback});
}

media_session::~media_session()
{
    DLOG("free session: %p", static_cast<void*>(this));
    unregister_object(this);
    socket.reset();
    while (!channels.empty())
        media_channel_free(channels.front());
    for (rtp_session_ptr& rtp : rtp_sessions) {
        DLOG("free rtp session: %d", rtp->id);
        rtp_session_destroy(rtp);
    }
}

media_session& create_media_session(media_gw& gateway, unique_fd connection)
{
    return gateway.sessions.emplace_back(gateway, std::move(connection));
}

void media_session_close(media_session& session)
{
    session.gateway.sessions.remove_if([&](const media_session& s) { return &s == &session; });
}

} // namespace gw::vox
