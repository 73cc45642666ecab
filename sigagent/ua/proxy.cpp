/*
 * Answers the REGISTERs of local phones from one list of clients, kept on the phone object and
 * searched by number. handle_register lets read_register sort the request into a kind, then
 * leaves, drops or renews the number's entry, and for a bind arms the timer by which cli_exp later
 * drops it. registrar_binding reads that same timer for the seconds left, and get_cli_addr gives
 * the address to call. handle_register does not call registrar_admits, so the check of the sender
 * is up to the caller.
 */
#include "sigagent/ua/proxy.h"

#include "common/text.h"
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
constexpr size_t max_contact_length = 511;

// What a REGISTER asks of its number's binding (RFC 3261, 10.3).
enum class register_kind { query, bind, remove, refused };

struct register_request {
    register_kind kind;
    // Set only for a bind. It points into the request and must not outlive it.
    const osip_contact_t* binding = nullptr;
};

// Only a value made of zeros counts: "0" and "000" do, while an absent, empty or non-numeric one
// does not and so leads to a bind.
bool is_zero_expiry(const std::optional<std::string>& value)
{
    return value && !value->empty() && value->find_first_not_of('0') == std::string::npos;
}

register_request read_register(const osip_message_t& request)
{
    const auto contacts = osip_items<osip_contact_t>(request.contacts);
    const auto expires = header_value(request, "expires");
    if (contacts.empty())
        return {register_kind::query};
    // The library keeps "*" as a Contact without a URI. It only goes alone, with an Expires of 0.
    if (std::any_of(contacts.begin(), contacts.end(), [](const auto* c) { return !c->url; })) {
        const bool removes_all = contacts.size() == 1 && is_zero_expiry(expires);
        return {removes_all ? register_kind::remove : register_kind::refused};
    }
    // The number has one binding, to the sender; the first Contact that stays names it.
    for (const osip_contact_t* contact : contacts) {
        // The Contact's own parameter outranks the header: with "Expires: 0" and a Contact that
        // has expires=60, the result is a bind.
        const auto own = parameter(contact->gen_params, "expires");
        if (!is_zero_expiry(own ? own : expires))
            return {register_kind::bind, contact};
    }
    return {register_kind::remove};
}

// Compares identity, not numbers, so that the expiry drops exactly the client whose timer ran out.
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
    const register_request asked = read_register(request);
    if (asked.kind == register_kind::refused)
        return SIP_BAD_REQUEST;
    const std::string number = user_of(request.from);
    if (number.empty() || number.size() > max_number_length)
        return -1;
    if (asked.kind == register_kind::query)
        return 0;
    if (asked.kind == register_kind::remove) {
        LOG("num=%s removed", header_safe(number).c_str());
        klist_delete(ua.clients, number);
        return 0;
    }

    cli* client = klist_search(ua.clients, number);
    // Renewing works even with a full list; only a new number is held against max_clients. The
    // expiry is ours whatever the phone asked for: a request for 3600 s still gets 300.
    if (client) {
        cli_update(*client, agent.sender, client_expiry);
    } else if (ua.clients.size() < max_clients) {
        klist_push(ua.clients, cli_create(ua, number, agent.sender, client_expiry));
        // The list now owns the client, so the pointer is read back from its head, where the push
        // has to have put it.
        client = klist_first(ua.clients);
    } else {
        return FAIL_WITH("too many local clients!");
    }
    // Calls go to the sender, so an overlong URI is listed as the sender's.
    client->contact = osip_print(asked.binding->url);
    if (client->contact.size() > max_contact_length)
        client->contact = sip_uri(escape_user(number), client->address);
    LOG("num=%s addr=%s exp=%d", header_safe(number).c_str(), client->address.c_str(),
        static_cast<int>(client->expiry.count()));
    // A renewal replaces the running timer: a phone that registers again after 200 s has 300 s
    // left, not 100.
    return ktimer_restart(agent.timers, client->expiry, cli_exp, *client);
}

std::optional<std::string> registrar_binding(app& agent, std::string_view number)
{
    cli* client = klist_search(agent.phone.clients, number);
    if (!client)
        return std::nullopt;
    const auto due = ktimer_due(agent.timers, cli_exp, *client);
    // Rounded up, so that a binding with 0.4 s left is listed with 1 and not with 0, which would
    // mean that it is gone.
    const auto left = due ? std::chrono::ceil<std::chrono::seconds>(*due - platform::now())
                          : std::chrono::duration_cast<std::chrono::seconds>(client->expiry);
    return format("<%s>;expires=%lld", client->contact.c_str(),
                  static_cast<long long>(left.count()));
}

std::optional<std::string> get_cli_addr(const phone& ua, std::string_view number)
{
    if (const cli* client = klist_search(ua.clients, number))
        return client->address;
    return std::nullopt;
}

} // namespace gw::sigagent
