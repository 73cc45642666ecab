#include "sigagent/app.h"

#include "common/text.h"
#include "sigagent/line/uitrans.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/call_ops.h"
#include "sigagent/ua/trust.h"

#include <netdb.h>

#include <cstring>

namespace gw::sigagent {
namespace {

using std::chrono::milliseconds;

constexpr int relay_attempts = 5; // on each server
constexpr auto set_addr_pause = 2s;
constexpr int no_server_set = -2;

std::optional<in_addr> system_lookup(const std::string& host)
{
    const addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    return address.sin_addr;
}

// 1 with the relay stored in the phone, 0 when the server would not have us, -1 without a socket.
int try_relay_server(phone& ua, const cmd_config& command, const sockaddr_in& server)
{
    LOG("trying relay server: %s:%d", host_text(server.sin_addr).c_str(), port_of(server));
    for (int attempt = 0; attempt < relay_attempts; ++attempt) {
        auto relay = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (!relay)
            return FAIL_WITH("cannot create relay socket");
        relay_setopt(*relay, relay_option::server, server);
        relay_setopt(*relay, relay_option::user, command.relay_user);
        relay_setopt(*relay, relay_option::password, command.relay_password);
        relay_setopt(*relay, relay_option::encrypt, int{command.relay_encrypt});
        relay_setopt(*relay, relay_option::udp_ext1, int{command.relay_udp_ext1});
        relay_setopt(*relay, relay_option::bind_ext1, int{command.relay_bind_ext1});
        if (relay_bind(*relay, make_address(INADDR_ANY, 0)) == 0) {
            ua.relay = std::move(relay);
            return 1;
        }
        if (relay_get_last_error(*relay) == ETIMEDOUT)
            break;
    }
    return 0;
}

int open_relay(phone& ua, const cmd_config& command)
{
    LOG("use relay server");
    for (std::string_view list = *command.relay_servers; !list.empty();) {
        sockaddr_in server = make_address(INADDR_ANY, static_cast<uint16_t>(command.relay_port));
        if (get_next_relay_server_addr(list, server) != 1)
            continue;
        if (const int result = try_relay_server(ua, command, server); result != 0)
            return result < 0 ? -1 : 0;
    }
    LOG("cannot bind relay socket!");
    std::exit(-1);
}

// The network may come up after us, so this tries for as long as it takes.
int wait_for_server_address(app& agent)
{
    for (;;) {
        const int result = phone_set_addr(agent.phone, agent.resolver);
        if (result == 0)
            return 0;
        LOG("set addr error!");
        if (result == no_server_set)
            return -1;
        platform::sleep_for(set_addr_pause);
    }
}

line* first_line(const phone& ua)
{
    const group* g = klist_first(ua.groups);
    return g ? klist_first(g->lines) : nullptr;
}

const contact* first_number(const phone& ua)
{
    const group* g = klist_first(ua.groups);
    const alias* account = g ? klist_first(g->aliases) : nullptr;
    return account ? klist_first(account->contacts) : nullptr;
}

void log_settings(const phone& ua)
{
    const line* l = first_line(ua);
    const contact* number = first_number(ua);
    LOG("Server =%s", ua.server.c_str());
    LOG("Domain =%s", ua.domain.c_str());
    LOG("Proxy Server = %s", ua.proxy.c_str());
    LOG("Stun Server =%s", ua.stun_server.c_str());
    LOG("Dial Digits =%s", number ? number->dial_digits.c_str() : "");
    LOG("UI =%s", l ? l->ui_addr.c_str() : "");
    LOG("VOX =%s", l ? l->vox_addr.c_str() : "");
    LOG("Client =%s", ua.client.c_str());
    LOG("User Name = %s", number ? number->login.c_str() : "");
    LOG("Display = %s", number ? number->display_name.c_str() : "");
}

// Without a server nothing registers, but the user interface waits to hear that something did.
void p2p_send_dumy_login_state(app& agent)
{
    line* l = first_line(agent.phone);
    if (l && agent.settings.gi_p2p == p2p_mode::serverless &&
        agent.settings.gi_gateway == gateway_mode::off)
        line_ui_cmd(*l, "SVRD2");
}

void start_spam_filter(app& agent)
{
    if (!agent.settings.gi_spam_filter)
        return;
    agent.transport.gt_regex = compile_spam_pattern();
    if (!agent.transport.gt_regex) {
        LOG("compile spam pattern error");
        agent.settings.gi_spam_filter = false;
    }
}

int configure(app& agent, const cmd_config& command)
{
    if (scrambler_init(agent.transport.scrambler, agent.settings) < 0)
        return -1;
    agent.phone.binding_key = binding_key_load();
    return agent.settings.gi_syscfg_type == config_source::command_line
               ? phone_set_config(agent.phone, command)
               : phone_set_config_from_syscfg(agent.phone, command);
}

milliseconds poll_timeout(app& agent, milliseconds limit)
{
    milliseconds timeout = sip_get_timeout(agent.phone.stack);
    timeout = std::min(timeout, ktimer_get_timeout(agent.timers).value_or(timeout));
    timeout = std::min(timeout, resolver_get_timeout(agent.resolver).value_or(timeout));
    return limit == platform::forever ? timeout : std::min(timeout, limit);
}

} // namespace

int get_next_relay_server_addr(std::string_view& list, sockaddr_in& address)
{
    if (list.empty())
        return 0;
    const std::string_view entry = list.substr(0, list.find(','));
    list.remove_prefix(std::min(entry.size() + 1, list.size()));

    const host_port server = split_host_port(trim(entry), port_of(address));
    const auto host = system_lookup(server.host);
    if (!host)
        return FAIL_WITH("cannot relove relay server name");
    address = make_address(*host, server.port);
    return 1;
}

int app_init(app& agent, const cmd_config& command)
{
    phone& ua = agent.phone;
    resolver& dns = agent.resolver;
    if (phone_init(ua) < 0)
        return FAIL_WITH("phone init error!");
    ua.stack.timers = agent.settings.transaction_timers;
    ua.stack.without_routes = agent.settings.gi_disable_route_field;
    if (resolver_init(dns) < 0)
        return FAIL_WITH("resolver init error!");
    if (resolver_start(dns, "/etc/resolv.conf", "/etc/hosts") < 0)
        return FAIL_WITH("resolver start error!");
    if (command.relay_servers && open_relay(ua, command) < 0)
        return -1;
    if (configure(agent, command) < 0)
        return FAIL_WITH("app init error!");
    if (wait_for_server_address(agent) < 0)
        return -1;
    log_settings(ua);

    if (phone_create_socket(ua, agent.sockets) < 0 || phone_set_timer(ua, agent.timers) < 0)
        return -1;
    p2p_send_dumy_login_state(agent);
    ksock_register(agent.sockets, dns.socket.get(), {dns, resolv_send}, {dns, resolv_recv},
                   {dns, resolv_error});
    start_spam_filter(agent);
    return 0;
}

void app_run_once(app& agent, milliseconds limit)
{
    osip_transaction_loop(agent.phone.stack);
    const milliseconds timeout = poll_timeout(agent, limit);
    resolver_run(agent.resolver, agent.sockets);
    phone_trans_remove(agent.phone);
    ksock_run(agent.sockets, timeout);
    sip_run_timers(agent.phone.stack);
    ktimer_run(agent.timers);
}

void app_run(app& agent)
{
    for (;;)
        app_run_once(agent);
}

} // namespace gw::sigagent
