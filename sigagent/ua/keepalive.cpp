// What holds the paths to the servers open: empty datagrams, OPTIONS probes, STUN and the relay.
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/ua/registration.h"
#include "sigagent/ua/sipmsg.h"

namespace gw::sigagent {
namespace {

constexpr std::string_view keepalive_datagram{"\r\n\0", 3};
constexpr auto probe_interval = 90s;
constexpr auto unregistered_probe_interval = 5s;

} // namespace

int phone_check_keepalive(phone& ua)
{
    app& agent = app_of(ua);
    if (agent.settings.gi_no_keepalive) {
        LOG("no keepalive!");
        return timer_again;
    }
    // Rounded, because our last keepalive left a moment after the tick that queued it.
    const auto silence =
        std::chrono::round<std::chrono::seconds>(platform::now() - ua.last_traffic);
    if (silence < agent.settings.keepalive_exp) {
        LOG("no need to keepalive!");
        return timer_again;
    }
    LOG("UDP keepalive!");
    for (const group& g : ua.groups) {
        for (const alias& account : g.aliases) {
            if (!account.server.empty())
                msg_send(agent, keepalive_datagram, split_host_port(account.server));
        }
    }
    phone_keepalive(ua);
    return timer_again;
}

int phone_stun(phone& ua)
{
    transport_send_stun_request(ua, split_host_port(ua.stun_server, stun_default_port));
    return timer_again;
}

int phone_relay(phone& ua)
{
    // Only a fresh start can bind the relay again.
    if (relay_keepalive(*ua.relay) < 0) {
        LOG("the relay is gone");
        std::exit(-1);
    }
    return timer_again;
}

int alias_options_timer(alias& account)
{
    const bool registered = account.state == registration::registered;
    ktimer_restart(timers_of(account), registered ? probe_interval : unregistered_probe_interval,
                   alias_options_timer, account);
    if (!registered)
        return FAIL_WITH("Alias not registered! state=%d", static_cast<int>(account.state));
    for (contact& number : account.contacts)
        alias_options_send(account, number);
    return timer_done;
}

int alias_options_send(alias& account, contact& number)
{
    auto request = build_options_msg(account, number);
    if (!request)
        return FAIL_WITH("build registration message error!");
    return phone_send_request(phone_of(account), std::move(request)) ? 0 : -1;
}

} // namespace gw::sigagent
