// The agent's root record, its start-up and its loop.
#pragma once

#include "sigagent/runtime/ksock.h"
#include "sigagent/runtime/ktimer.h"
#include "sigagent/runtime/resolv.h"
#include "sigagent/settings.h"
#include "sigagent/ua/phone.h"

namespace gw::sigagent {

// The agent has no other state: a test can make and destroy as many as it likes, one at a time.
struct app : kobject {
    static constexpr char type[] = "app";
    app() : kobject{type, nullptr} {}

    sigagent::settings settings;
    // Where every socket is read into. Nothing in it outlives a receive callback.
    // It is not cleared, so only the pages that a datagram has reached take up memory.
    using buffer = std::array<uint8_t, 65535>;
    const std::unique_ptr<buffer> buffer_storage = std::make_unique_for_overwrite<buffer>();
    const byte_span gs_buffer{*buffer_storage};
    ktimer timers{this};
    ksock_list sockets{ksock_cmp, klist_mode::ascending};
    sigagent::resolver resolver{this};
    sigagent::phone phone{this};
    transport_state transport;
    std::string sender; // "address:port" of the last SIP datagram
};

// Builds the agent from `command` and the settings already in the record.
int app_init(app& agent, const cmd_config& command);

// Takes the first "host" or "host:port" off a comma-separated list, and looks the host up. Without
// a port the address keeps its own. 1 for an entry, 0 at the end, -1 when the host is unknown.
int get_next_relay_server_addr(std::string_view& list, sockaddr_in& address);

// One pass of the loop, which waits no longer than `limit`.
void app_run_once(app& agent, std::chrono::milliseconds limit = platform::forever);
[[noreturn]] void app_run(app& agent);

// From any record of the agent.
inline app& app_of(const kobject& record)
{
    return obj_find_parent<app>(record);
}

inline phone& phone_of(const kobject& record)
{
    return app_of(record).phone;
}

inline settings& settings_of(const kobject& record)
{
    return app_of(record).settings;
}

inline ktimer& timers_of(const kobject& record)
{
    return app_of(record).timers;
}

} // namespace gw::sigagent
