// The agent's own DNS resolver for A records, with a cache that /etc/hosts preloads.
#pragma once

#include "platform/unique_fd.h"
#include "sigagent/runtime/ksock.h"

#include <functional>
#include <optional>
#include <string>

namespace gw::sigagent {

struct lookup_item {
    std::string name;
    in_addr address;
    std::optional<monotonic_time> deadline; // none for an entry of the hosts file
};

// Hears the address, or none when the lookup failed. It owns whatever waits for the answer.
using resolver_callback = std::function<void(std::optional<in_addr>)>;

struct wait_item {
    std::string name;
    monotonic_time deadline;
    resolver_callback done;
    std::optional<uint16_t> query_id; // none until the query is sent
};

int lookup_item_cmp(const lookup_item& a, const lookup_item& b);

struct resolver : kobject {
    static constexpr char type[] = "resolver";
    explicit resolver(kobject* owner) : kobject{type, owner} {}

    unique_fd socket;
    uint16_t query_id = 0;
    klist<lookup_item> cache{lookup_item_cmp, klist_mode::ascending};
    klist<wait_item> waiting;
    std::vector<sockaddr_in> name_servers;
};

// Chooses the first query id at random.
int resolver_init(resolver& dns);

// Reads the name servers and the static hosts, and opens the socket.
int resolver_start(resolver& dns, std::string_view config_path, std::string_view hosts_path);

// From the cache only.
std::optional<in_addr> resolver_lookup(const resolver& dns, std::string_view name);

// Asks in the next pass of the loop. `done` is called once, within a minute.
int resolver_go(resolver& dns, std::string_view name, resolver_callback done);

// The resolver's step of a pass: sweeps the cache, fails late requests and queues new queries.
void resolver_run(resolver& dns, ksock_list& sockets);

// How long the loop may wait before a request has to fail; none when no request waits.
std::optional<std::chrono::milliseconds> resolver_get_timeout(const resolver& dns);

// Blocks the agent. 0 with the address written and cached, 1 on time-out, -1 on an error.
int resolver_instant_go(resolver& dns, std::string_view name, in_addr& address,
                        std::chrono::seconds limit);

// A dotted address as it stands, else the cache, else resolver_instant_go.
std::optional<in_addr> resolver_find(resolver& dns, std::string_view host,
                                     std::chrono::seconds limit);

// The callbacks of the resolver's socket.
int resolv_send(resolver& dns, ksock& sock);
int resolv_recv(resolver& dns, ksock& sock);
int resolv_error(resolver& dns, ksock& sock);

} // namespace gw::sigagent
