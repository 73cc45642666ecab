#include "sigagent/line/voxtrans.h"

#include "sigagent/app.h"
#include "sigagent/line/sdp.h"
#include "sigagent/runtime/log.h"

namespace gw::sigagent {
namespace {

constexpr auto relink_interval = 1000ms;
constexpr std::string_view watch_socket_path = "/tmp/.vox_cli0";

unique_fd create_vox_socket(std::string_view address)
{
    return vox_connect(address, watch_socket_path);
}

// The media sessions end with the client, and the calls that had them find them gone.
void unlink_gateway(line& l)
{
    l.vox_fd.reset();
    l.voxcli.reset();
    l.vox_info.reset();
}

int vox_trans_send(line&, ksock&)
{
    return 0;
}

int vox_trans_error(line& l, ksock& watch)
{
    if (watch.fd < 0)
        return 0;
    LOG("restart vox....");
    watch.fd = -1;
    unlink_gateway(l);
    return line_connect_vox(l, timers_of(l));
}

// The watch connection carries nothing. Only its end matters.
int vox_trans_recv(line& l, ksock& watch)
{
    auto& buffer = app_of(l).gs_buffer;
    const ssize_t n = ::recv(watch.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN)))
        return 0;
    return vox_trans_error(l, watch);
}

int link_gateway(line& l)
{
    l.voxcli = create_voxcli(l.vox_addr);
    if (!l.voxcli)
        return FAIL_WITH("vox client create error!");
    const media_gateway_info* info = voxcli_call_getinfo(l);
    if (!info)
        return FAIL_WITH("get vox info error!");
    l.vox_info = *info;
    return line_media_init(l) < 0 ? FAIL_WITH("init error!") : 0;
}

int line_connect_vox_timer(line& l)
{
    l.vox_fd = create_vox_socket(l.vox_addr);
    if (!l.vox_fd || link_gateway(l) < 0) {
        unlink_gateway(l);
        return timer_again;
    }
    ksock_register(app_of(l).sockets, l.vox_fd.get(), {l, vox_trans_send}, {l, vox_trans_recv},
                   {l, vox_trans_error});
    return timer_done;
}

// Runs one of the client's operations on the call's session, which lives only while the client
// does.
template <typename Operation, typename... Args>
int on_session(const call& c, Operation voxcli_ops::*operation, const Args&... args)
{
    if (!c.media_session)
        return -1;
    voxcli& client = *c.line.voxcli;
    return (client.ops->*operation)(client, c.media_session->slot, args...);
}

} // namespace

int line_connect_vox(line& l, ktimer& timers)
{
    return ktimer_restart(timers, relink_interval, line_connect_vox_timer, l);
}

const media_gateway_info* voxcli_call_getinfo(const line& l)
{
    return l.voxcli ? l.voxcli->ops->getinfo(*l.voxcli) : nullptr;
}

int voxcli_call_create_session(call& c, int tag)
{
    voxcli_call_close_session(c);
    voxcli* client = c.line.voxcli.get();
    const int slot = client ? client->ops->create_session(*client, tag) : -1;
    if (slot >= 0)
        c.media_session = client->ops->get_session_info(*client, slot);
    return slot;
}

int voxcli_call_close_session(call& c)
{
    return on_session(c, &voxcli_ops::close_session);
}

int voxcli_call_open_channel(call& c, const channel_info& info)
{
    return on_session(c, &voxcli_ops::open_channel, info);
}

int voxcli_call_close_channel(call& c)
{
    return on_session(c, &voxcli_ops::close_channel, c.media_channel);
}

const channel_info* voxcli_call_get_channel_info(const call& c)
{
    if (!c.media_session)
        return nullptr;
    voxcli& client = *c.line.voxcli;
    return client.ops->get_channel_info(client, c.media_session->slot, c.media_channel);
}

int voxcli_call_set_channel_info(call& c, const channel_info& info)
{
    return on_session(c, &voxcli_ops::set_channel_info, c.media_channel, info);
}

int voxcli_call_set_channel_enable(call& c, channel_mode mode)
{
    return on_session(c, &voxcli_ops::set_channel_enable, c.media_channel, mode);
}

int voxcli_call_send_event(call& c, uint8_t type, byte_view data)
{
    if (!c.media_session)
        return -1;
    voxcli& client = *c.line.voxcli;
    return client.ops->send_event(client, {type, c.media_session->slot, c.media_channel, data});
}

int voxcli_call_set_session_attr(call& c, std::string_view name, std::string_view value)
{
    return on_session(c, &voxcli_ops::set_session_attr, name, value);
}

} // namespace gw::sigagent
