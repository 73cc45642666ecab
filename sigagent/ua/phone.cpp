#include "sigagent/ua/phone.h"

#include "common/text.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/callback.h"
#include "sigagent/ua/registration.h"

#include <cstring>

namespace gw::sigagent {
namespace {

constexpr auto server_lookup_limit = 10s;
constexpr auto domain_lookup_limit = 5s;
constexpr auto first_stun_interval = 3s;
constexpr auto relay_keepalive_interval = 30s;
constexpr int probe_priority = 7;
constexpr int sip_priority = 6;
constexpr int no_server = -2;

void set_option(int fd, int level, int name, int value)
{
    setsockopt(fd, level, name, &value, sizeof value);
}

unique_fd udp_socket(int priority)
{
    unique_fd fd{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (fd)
        set_option(fd.get(), SOL_SOCKET, SO_PRIORITY, priority);
    else
        LOG("socket create error:%s", strerror(errno));
    return fd;
}

std::string first_hop(const phone& ua)
{
    if (!ua.outbound_proxy.empty())
        return ua.outbound_proxy;
    if (!ua.server.empty())
        return ua.server;
    for (const group& g : ua.groups) {
        for (const alias& account : g.aliases) {
            if (!account.server.empty())
                return account.server;
        }
    }
    return {};
}

int bind_own_socket(phone& ua)
{
    unique_fd fd = udp_socket(sip_priority);
    if (!fd)
        return -1;
    if (bind(fd.get(), as_sockaddr(ua.local_addr), sizeof ua.local_addr) != 0)
        return FAIL_WITH("socket bind error:%s", strerror(errno));
    ua.socket = std::move(fd);
    return 0;
}

int adopt_relay_socket(phone& ua)
{
    const auto address = relay_getsockname(*ua.relay);
    if (!address)
        return FAIL_WITH("get sock error:%s", strerror(ENOTCONN));
    ua.local_addr = *address;
    ua.local_port = port_of(*address);
    ua.client = endpoint_text(*address);
    return 0;
}

int arm(ktimer& timers, std::chrono::milliseconds interval, int (*function)(phone&), phone& ua)
{
    return ktimer_set(timers, interval, function, ua) == 0 ? 0 : FAIL_WITH("set timer error!");
}

} // namespace

int phone_init(phone& ua)
{
    phone_keepalive(ua);
    if (sip_stack_init(ua.stack) != 0)
        return -1;
    return phone_set_callback(ua);
}

int phone_set_addr(phone& ua, resolver& dns)
{
    const std::string hop = first_hop(ua);
    if (hop.empty()) {
        LOG("no proxy or server set");
        return no_server;
    }
    const host_port target = split_host_port(hop);
    const auto host = resolver_find(dns, target.host, server_lookup_limit);
    if (!host)
        return FAIL_WITH("get server domain %s error!", target.host.c_str());

    // Connecting sends nothing, but makes the kernel choose the interface.
    const sockaddr_in server = make_address(*host, target.port);
    const unique_fd probe = udp_socket(probe_priority);
    if (!probe)
        return -1;
    if (connect(probe.get(), as_sockaddr(server), sizeof server) != 0)
        return FAIL_WITH("connect error:%s", strerror(errno));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(probe.get(), as_sockaddr(local), &length) != 0)
        return FAIL_WITH("get sock error:%s", strerror(errno));

    ua.server_addr = server;
    ua.local_addr = make_address(local.sin_addr, ua.local_port);
    if (!ua.port_forward && ua.client.empty())
        ua.client = endpoint_text(ua.local_addr);
    return 0;
}

int phone_create_socket(phone& ua, ksock_list& sockets)
{
    if ((ua.relay ? adopt_relay_socket(ua) : bind_own_socket(ua)) != 0)
        return -1;
    app& agent = app_of(ua);
    const int fd = phone_sip_fd(ua);
    if (agent.settings.gi_tos != 0)
        set_option(fd, IPPROTO_IP, IP_TOS, agent.settings.gi_tos);
    ksock_register(sockets, fd, {agent, transport_send}, {agent, transport_recv},
                   {agent, transport_error});
    return klist_do(ua.groups, sockets, group_connect_ui);
}

int phone_set_timer(phone& ua, ktimer& timers)
{
    if (arm(timers, settings_of(ua).keepalive_exp, phone_check_keepalive, ua) != 0)
        return -1;
    if (ua.stun_server.empty()) {
        for (group& g : ua.groups) {
            group_connect_vox(g, timers);
            group_register(g, timers);
            if (ua.mwi)
                group_subscriber(g, timers);
        }
    } else if (arm(timers, first_stun_interval, phone_stun, ua) != 0) {
        return -1; // with STUN, the first answer starts the groups
    }
    return ua.relay ? arm(timers, relay_keepalive_interval, phone_relay, ua) : 0;
}

std::string chop(std::string_view text)
{
    return std::string{trim(text)};
}

std::string resolve_domain(phone& ua, std::string_view text)
{
    std::string address = chop(text);
    const std::string host = split_host_port(address).host;
    if (const auto found = resolver_find(app_of(ua).resolver, host, domain_lookup_limit))
        address.replace(0, host.size(), host_text(*found));
    return address;
}

int phone_sip_fd(const phone& ua)
{
    return ua.relay ? relay_get_sock(*ua.relay) : ua.socket.get();
}

void phone_keepalive(phone& ua)
{
    ua.last_traffic = platform::now();
}

} // namespace gw::sigagent
