// The steps that the message builders share.
#pragma once

#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/ua/sipmsg.h"

// Logs why a builder fails and yields null.
#define NO_MESSAGE(...) (LOG(__VA_ARGS__), nullptr)

namespace gw::sigagent {

// Texts.

// For a user part that is not our own setting: whatever it holds, it parses back as one user part.
std::string escape_user(std::string_view user);
// Without the control characters with which a value could start a header of its own.
std::string header_safe(std::string_view value);
// "sip:user@host", or "sip:host" without a user.
std::string sip_uri(std::string_view user, std::string_view host);
// "\"name\" <uri>", or the bare URI without a name.
std::string name_addr(std::string_view display_name, const std::string& uri);
// "<sip:user@own address>"
std::string own_contact(const phone& ua, std::string_view user);
// Our address without its port.
std::string get_client_ip(const phone& ua);
// The account's server, else the phone's.
const std::string& account_server(const alias& account);
// The account's domain, else its server.
const std::string& account_host(const alias& account);

// Requests.

enum class via_form { plain, rport };

// With Max-Forwards and User-Agent, but no Via.
message_ptr new_request_without_via(const phone& ua, const char* method, uri_ptr target);
message_ptr new_request(const phone& ua, const char* method, uri_ptr target,
                        via_form via = via_form::plain);
// Null, with a line in the log, when one of the texts that made its main fields did not parse.
message_ptr checked(message_ptr request);

void set_new_from(osip_message_t& request, const std::string& text);
void call_id_set_host(osip_call_id_t& call_id, const phone& ua);
void set_call_id(osip_message_t& request, const phone& ua, std::string_view number);
void set_cseq(osip_message_t& request, int number);
int cseq_of(const osip_message_t& message);
void add_transport_udp(osip_message_t& request);
void add_user_agent(osip_message_t& message, const phone& ua);
// Only with `fast-crypt`, whose server knows a device by it.
void add_mac(osip_message_t& request, const phone& ua);
// `gap` stands between the name and the URI.
void add_remote_party_id(osip_message_t& request, std::string_view name, const char* gap,
                         const std::string& uri);
// The Contact of a request in a dialog: the user of its From.
void add_contact_of_from(osip_message_t& request, const phone& ua);
void add_subscription_headers(osip_message_t& request, const alias& account, const char* event);

// To, From and Call-ID.
void copy_identity(osip_message_t& message, const osip_message_t& original);
// Appends copies of the Route or Record-Route headers; -1 when one cannot be copied.
int copy_routes(osip_list_t& list, const osip_list_t& originals);

// The next CSeq of the call's dialog, which is always higher than the one before. The two rules
// differ in how the number's INVITE counter follows: it takes the same value, or steps by one.
enum class cseq_rule { sync, bump };
int next_dialog_cseq(call& c, contact* number, cseq_rule rule);

// Routing.

int request_fill_request_uri_from_dialog(const alias* account, osip_message_t& request,
                                         const osip_dialog_t& dialog);
int request_fill_route_from_dialog(osip_message_t& request, const osip_dialog_t& dialog);
// These put the outbound proxy of an account first among the Routes; -1 when there is none. The
// account is given, or named by the message's From, or by the Request-URI of `request`.
int set_route_by_alias(osip_message_t& message, const alias* account);
int set_route(osip_message_t& message, const phone& ua, const osip_message_t* request = nullptr);
int set_route2(osip_message_t& message, const phone& ua, const osip_message_t& request);
// 0 for a text with exactly three dots or stars, as a dialled address has.
int is_ipaddr(std::string_view text);

} // namespace gw::sigagent
