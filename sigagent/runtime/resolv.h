// The agent's own DNS resolver for A records, with a cache that /etc/hosts preloads.
#pragma once

#include "platform/clock.h"
#include "sigagent/runtime/kobject.h"

#include <netinet/in.h>

#include <optional>

namespace gw::sigagent {

struct resolver : kobject {
    static constexpr char type[] = "resolver";
    explicit resolver(kobject* owner) : kobject{type, owner} {}
};

// From the cache only.
std::optional<in_addr> resolver_lookup(const resolver& dns, std::string_view name);

// Blocks the agent. 0 with the address written and cached, 1 on time-out, -1 on an error.
int resolver_instant_go(resolver& dns, std::string_view name, in_addr& address,
                        std::chrono::seconds limit);

// A dotted address as it stands, else the cache, else resolver_instant_go.
std::optional<in_addr> resolver_find(resolver& dns, std::string_view host,
                                     std::chrono::seconds limit);

} // namespace gw::sigagent
