// The root of the SIP user agent: the stack, the socket, the addresses and the tree of accounts.
#pragma once

#include "platform/unique_fd.h"
#include "sigagent/line/vox_map.h"
#include "sigagent/transport/relay.h"
#include "sigagent/transport/transport.h"
#include "sigagent/ua/account.h"
#include "sigagent/ua/proxy.h"

#include <map>

namespace gw::sigagent {

// A text that is not set is empty.
struct phone : kobject {
    static constexpr char type[] = "phone";
    explicit phone(kobject* app) : kobject{type, app} {}

    sip_stack stack{this};
    klist<resend_msg> resend_list;
    klist<rerecv_msg> rerecv_list;
    klist<cli, std::string_view> clients{cli_cmp};

    sockaddr_in server_addr{}; // the first hop
    sockaddr_in local_addr{};
    unique_fd socket; // closed when the relay's socket carries SIP
    std::unique_ptr<rsock> relay;
    monotonic_time last_traffic;

    std::string server;
    std::string domain;
    std::string proxy;
    std::string outbound_proxy;
    std::string stun_server;
    std::string trunk_gateways; // for every account
    klist<std::string, std::string_view> trusted_sources{trunk_gw_cmp};
    std::string binding_key; // in the Contact that we register
    // By name: where the resolver last had each of the servers, which stay trusted there.
    std::map<std::string, in_addr, std::less<>> server_addresses;
    std::string client; // our address as Via and Contact give it
    std::string user_agent;
    uint16_t local_port = sip_default_port;
    bool port_forward = false;
    bool mwi = false;
    int max_forwards = 30;
    int line_count = 0;
    int forbidden_count = 0; // 403s to the REGISTERs of all accounts, in login mode

    std::string one_shot_number; // the "PNUM" command: what the next INVITE presents
    vox_codec_map vox_map = built_in_vox_map();
    klist<group> groups; // last, so that calls end while the rest still stands
};

// Start-up, in this order.
int phone_init(phone& ua);
int phone_set_config(phone& ua, const cmd_config& command);
// The command line still gives the trunk gateways and the trusted sources.
int phone_set_config_from_syscfg(phone& ua, const cmd_config& command);
// -1 is worth trying again; -2 means that no server is set.
int phone_set_addr(phone& ua, resolver& dns);
int phone_create_socket(phone& ua, ksock_list& sockets);
int phone_set_timer(phone& ua, ktimer& timers);

std::string chop(std::string_view text);
// "host[:port]" with the host as a dotted address, if it resolves. May block for 5 s.
std::string resolve_domain(phone& ua, std::string_view text);

// The descriptor that carries SIP: our own socket, or the relay's.
int phone_sip_fd(const phone& ua);

// Notes that SIP traffic has just passed.
void phone_keepalive(phone& ua);

} // namespace gw::sigagent
