#include "sigagent/ua/proxy.h"

#include "platform/interfaces.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/sipmsg_steps.h"

namespace gw::sigagent {
namespace {

constexpr std::chrono::milliseconds client_expiry = 300s;
// A network may hold many hosts, so what they can make us remember is bounded.
constexpr size_t max_clients = 1024;
constexpr size_t max_number_length = 255;

int client_cmp(const cli& a, const cli& b)
{
    return &a == &b ? 0 : 1;
}

int cli_exp(cli& client)
{
    klist_delete_ex(phone_of(client).clients, client, client_cmp);
    return timer_done;
}

} // namespace

std::unique_ptr<cli> cli_create(phone& ua, std::string_view number, std::string_view address,
                                std::chrono::milliseconds expiry)
{
    auto client = std::make_unique<cli>(&ua);
    client->number = number;
    cli_update(*client, address, expiry);
    return client;
}

void cli_update(cli& client, std::string_view address, std::chrono::milliseconds expiry)
{
    client.address = address;
    client.expiry = expiry;
}

int cli_cmp(const cli& client, const std::string_view& number)
{
    return three_way(std::string_view{client.number}, number);
}

bool registrar_admits(std::string_view sender)
{
    // The interfaces are read each time, so that a new address of ours counts at once.
    const auto host = parse_ipv4(sender.substr(0, sender.rfind(':')));
    return host && (is_loopback(*host) || platform::on_network(platform::local_networks(), *host));
}

int handle_register(app& agent, const osip_message_t& request)
{
    phone& ua = agent.phone;
    const std::string number = user_of(request.from);
    if (number.empty() || number.size() > max_number_length)
        return -1;
    cli* client = klist_search(ua.clients, number);
    if (client) {
        cli_update(*client, agent.sender, client_expiry);
    } else if (ua.clients.size() < max_clients) {
        klist_push(ua.clients, cli_create(ua, number, agent.sender, client_expiry));
        client = klist_first(ua.clients);
    } else {
        return FAIL_WITH("too many local clients!");
    }
    LOG("num=%s addr=%s exp=%d", header_safe(number).c_str(), client->address.c_str(),
        static_cast<int>(client->expiry.count()));
    return ktimer_restart(agent.timers, client->expiry, cli_exp, *client);
}

std::optional<std::string> get_cli_addr(const phone& ua, std::string_view number)
{
    if (const cli* client = klist_search(ua.clients, number))
        return client->address;
    return std::nullopt;
}

} // namespace gw::sigagent
