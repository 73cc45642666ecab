#include "sigagent/ua/trust.h"

#include "common/text.h"
#include "platform/syscfg.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/serialise.h"
#include "sigagent/ua/sipmsg_steps.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gw::sigagent {
namespace {

// 128 bits: a scanner that tries one a microsecond would still be at it when the sun goes out.
constexpr size_t binding_key_bytes = 16;

bool is_binding_key(std::string_view text)
{
    return text.size() >= 2 * binding_key_bytes &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Takes as long whichever byte differs, so that the time of a refusal tells nothing. The case of
// a URI parameter's value is no part of it (RFC 3261, 19.1.4), and a registrar may change it; the
// secret is hexadecimal, whose digits mean the same in either case.
bool same_secret(std::string_view given, std::string_view secret)
{
    if (given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(ascii_lower(given[i]) ^ ascii_lower(secret[i]));
    return difference == 0;
}

std::optional<in_addr> address_of(std::string_view source)
{
    return parse_ipv4(source.substr(0, source.rfind(':')));
}

// Whether `reaches` holds for the registrar, proxy or outbound proxy of the phone or of any
// account. The later accounts of a group are its backup servers.
template <typename Test>
bool any_server(const phone& ua, const Test& reaches)
{
    if (reaches(ua.server) || reaches(ua.proxy) || reaches(ua.outbound_proxy))
        return true;
    for (const group& g : ua.groups) {
        for (const alias& account : g.aliases) {
            if (reaches(account.server) || reaches(account.proxy) ||
                reaches(account.outbound_proxy))
                return true;
        }
    }
    return false;
}

// The address that the agent sends to for a server text: the resolver's answer while it keeps
// it, and after that the last one that we noted; none for a name never resolved.
std::optional<in_addr> server_address(const app& agent, const std::string& server)
{
    const std::string host = split_host_port(server).host;
    if (host.empty())
        return std::nullopt;
    if (const auto dotted = parse_ipv4(host))
        return dotted;
    if (const auto cached = resolver_lookup(agent.resolver, host))
        return cached;
    const auto& noted = agent.phone.server_addresses;
    const auto known = noted.find(host);
    return known == noted.end() ? std::nullopt : std::optional{known->second};
}

bool is_server(const app& agent, in_addr source)
{
    const phone& ua = agent.phone;
    if (ua.server_addr.sin_addr.s_addr == source.s_addr && ua.server_addr.sin_port != 0)
        return true;
    return any_server(ua, [&](const std::string& server) {
        const auto address = server_address(agent, server);
        return address && address->s_addr == source.s_addr;
    });
}

// Our own address as others reach it (forwarded, found by STUN, or the relay's), port and all:
// the gateway calling itself. The other hosts behind that address, the neighbours on a shared NAT
// or the other clients of the relay, are strangers.
bool is_own_address(const phone& ua, std::string_view sender)
{
    const auto own = parse_sockaddr_in(ua.client);
    const auto source = parse_sockaddr_in(sender);
    return own && source && same_endpoint(*own, *source);
}

bool is_local_client(const phone& ua, in_addr source)
{
    for (const cli& client : ua.clients) {
        if (const auto address = address_of(client.address);
            address && address->s_addr == source.s_addr)
            return true;
    }
    return false;
}

bool carries_binding_key(const phone& ua, const osip_message_t& invite)
{
    const auto key = invite.req_uri ? parameter(invite.req_uri->url_params, binding_key_parameter)
                                    : std::nullopt;
    return key && !ua.binding_key.empty() && same_secret(*key, ua.binding_key);
}

} // namespace

std::string binding_key_load()
{
    if (const auto stored = getsyscfg(binding_key_setting); stored && is_binding_key(*stored))
        return *stored;
    std::string random(binding_key_bytes, '\0');
    if (getentropy(random.data(), random.size()) != 0) {
        LOG("no binding key: %s", std::strerror(errno));
        return {};
    }
    std::string key = to_hex(random);
    // Unstored, it serves until the next start; the registrar's old binding then finds no key.
    if (setsyscfg(binding_key_setting, key) != 0)
        LOG("binding key not stored!");
    return key;
}

std::string registered_contact(const phone& ua, std::string_view user)
{
    if (ua.binding_key.empty())
        return own_contact(ua, user);
    return format("<%s;%s=%s>", sip_uri(user, ua.client).c_str(), binding_key_parameter,
                  ua.binding_key.c_str());
}

bool source_trusted(const app& agent, const alias* account, const osip_message_t& invite,
                    std::string_view sender, const std::vector<platform::ipv4_network>& networks)
{
    const phone& ua = agent.phone;
    if (account && !account->trunk_gateways.empty())
        return klist_search(account->trunk_gateways, sender) != nullptr;
    if (klist_search(ua.trusted_sources, sender) || carries_binding_key(ua, invite))
        return true;
    const auto source = address_of(sender);
    return source && (is_loopback(*source) || platform::on_network(networks, *source) ||
                      is_own_address(ua, sender) || is_server(agent, *source) ||
                      is_local_client(ua, *source));
}

void trust_note_servers(app& agent)
{
    phone& ua = agent.phone;
    any_server(ua, [&](const std::string& server) {
        const std::string host = split_host_port(server).host;
        if (!host.empty() && !parse_ipv4(host)) {
            if (const auto cached = resolver_lookup(agent.resolver, host))
                ua.server_addresses[host] = *cached;
        }
        return false;
    });
}

bool invite_trusted(const app& agent, const alias* account, const osip_message_t& invite)
{
    if (source_trusted(agent, account, invite, agent.sender, platform::local_networks()))
        return true;
    const bool by_trunk = account && !account->trunk_gateways.empty();
    LOG("invite from %s refused: %s would admit it", agent.sender.c_str(),
        by_trunk ? "--trunk-gw" : "--trusted-src or SIP_TRUSTED_SRC");
    return false;
}

} // namespace gw::sigagent
