// The relay servers of the settings, and which of them new relays turn to.
#include "vox/nat/relay_sock.h"

#include "framework/immortal.h"
#include "framework/log.h"
#include "framework/options.h"
#include "vox/nat/resolve.h"

namespace gw::vox {
namespace {

constexpr uint16_t default_port = 1080;
constexpr size_t max_servers = 5;
constexpr int resolve_tries = 4;

struct relay_servers {
    std::vector<sockaddr_in> addresses;
    size_t current = 0;

    sockaddr_in in_favour() const { return addresses.empty() ? sockaddr_in{} : addresses[current]; }
};

} // namespace

int relay_socket_init()
{
    relay_servers& servers = immortal<relay_servers>() = {};
    const std::string port_text = app_getopt("relay-port").value_or("");
    const uint16_t port =
        port_text.empty() ? default_port : static_cast<uint16_t>(leading_int(port_text));
    for (size_t i = 0; servers.addresses.size() < max_servers; ++i) {
        const std::optional<std::string> text = app_getopt("relay-server", i);
        if (!text)
            break;
        const server_name name = split_server_name(*text, port);
        if (const std::optional<sockaddr_in> address = resolve_server(name, resolve_tries)) {
            DLOG("relay server #%d: %s:%d", static_cast<int>(servers.addresses.size()),
                 host_text(address->sin_addr).c_str(), name.port);
            servers.addresses.push_back(*address);
        } else {
            DLOG("cannot resolve domain name: %s", name.host.c_str());
        }
    }
    return servers.addresses.empty() ? -1 : 0;
}

sockaddr_in relay_server_in_favour()
{
    return immortal<relay_servers>().in_favour();
}

void relay_server_next(const relay_sock& relay)
{
    relay_servers& servers = immortal<relay_servers>();
    if (servers.addresses.empty() || !same_endpoint(relay.server, servers.in_favour()))
        return;
    servers.current = (servers.current + 1) % servers.addresses.size();
    DLOG("\n\n  --- switch to relay server: %s:%d ---\n\n",
         host_text(servers.in_favour().sin_addr).c_str(), port_of(servers.in_favour()));
}

} // namespace gw::vox
