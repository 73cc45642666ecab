// The watchers of a relay, who hear of its readiness and its failures.
#include "vox/nat/relay_sock.h"

#include "framework/log.h"

namespace gw::vox {
namespace {

// While a TCP relay listens, its connection carries keepalives that are not for the watchers.
bool consume_keepalive(relay_sock& relay)
{
    relay_message message;
    const ssize_t length =
        recv(relay.socket.get(), message.data(), message.size(), MSG_PEEK | MSG_DONTWAIT);
    if (length == 0)
        DLOG("tcp connection closed!");
    if (length <= 0 || !relay_take_tcp_keepalive(relay, byte_view{message}.first(length)))
        return false;
    recv(relay.socket.get(), message.data(), message.size(), MSG_DONTWAIT);
    return true;
}

void on_local_socket(relay_sock& relay, int events, int)
{
    if (relay.listening && (events & sock_readable) != 0 && consume_keepalive(relay))
        return;
    relay_notify(relay, events);
}

} // namespace

int relay_async_select(relay_sock& relay, int events, relay_callback function)
{
    const auto slot_of = [&relay](relay_callback wanted) {
        return std::find_if(relay.watchers.begin(), relay.watchers.end(),
                            [&](const relay_watcher& w) { return w.function == wanted; });
    };
    auto slot = slot_of(function);
    if (slot == relay.watchers.end())
        slot = slot_of({});
    if (slot == relay.watchers.end())
        return events == 0 ? 0 : -1;
    *slot = events == 0 ? relay_watcher{} : relay_watcher{events, function};
    relay_update_watch(relay);
    return 0;
}

int relay_async_cancel_select(relay_sock& relay, relay_callback function)
{
    return relay_async_select(relay, 0, function);
}

void relay_update_watch(relay_sock& relay)
{
    if (!relay.established())
        return;
    int events = 0;
    for (const relay_watcher& watcher : relay.watchers)
        events |= watcher.events & (sock_readable | sock_writable);
    if (events != 0)
        register_sock(relay.socket.get(), events, {relay, on_local_socket});
    else
        unregister_sock(relay.socket.get(), {relay, on_local_socket});
}

void relay_notify(relay_sock& relay, int events)
{
    for (const relay_watcher& watcher : relay.watchers) {
        if (watcher.function && ((watcher.events | sock_error) & events) != 0)
            watcher.function(events, relay.socket.get());
    }
}

void relay_error(relay_sock& relay, int events)
{
    relay_notify(relay, events | sock_error);
}

void relay_set_sock(relay_sock& relay, unique_fd socket)
{
    unregister_sock(relay.socket.get(), {relay, on_local_socket});
    relay.socket = std::move(socket);
    relay_update_watch(relay);
}

} // namespace gw::vox
