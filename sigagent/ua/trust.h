// Who may start a call: the sources that the gateway trusts, and the key that only its registrars
// learn.
#pragma once

#include "platform/interfaces.h"
#include "sigagent/sipstack/osip.h"

#include <string>
#include <string_view>
#include <vector>

namespace gw::sigagent {

struct alias;
struct app;
struct phone;

// The entry of a source list that admits every caller: for a site that a VPN or a firewall guards.
inline constexpr char any_source[] = "*";
// The store key that keeps the binding key across restarts, so that a registrar that still holds
// our binding reaches us with the key that we take.
inline constexpr char binding_key_setting[] = "SIP_BINDING_KEY";

// The key that the Contact we register carries: the stored one, else a new one, which is stored.
std::string binding_key_load();

// The Contact that we register for `user`. Only the registrar learns its key, and a call to the
// registered Contact carries it back in the Request-URI (RFC 3261, 10.3 and 19.1.1).
std::string registered_contact(const phone& ua, std::string_view user);

// Whether the sender ("address:port") may start a call with this INVITE. An account with trunk
// gateways takes them only. Otherwise: loopback, our own networks and own outside address, the
// addresses of the accounts' servers, the phones registered with us, the trusted sources, and a
// call to our registered Contact.
bool source_trusted(const app& agent, const alias* account, const osip_message_t& invite,
                    std::string_view sender, const std::vector<platform::ipv4_network>& networks);

// The same for the sender of the datagram at hand, on the networks that our interfaces have now.
// Logs what would admit a refused sender.
bool invite_trusted(const app& agent, const alias* account, const osip_message_t& invite);

// Notes the addresses that the resolver now gives for the servers' names, so that each stays
// trusted once its answer has left the cache, until a new answer replaces it. Reads the cache
// only: it looks nothing up.
void trust_note_servers(app& agent);

} // namespace gw::sigagent
