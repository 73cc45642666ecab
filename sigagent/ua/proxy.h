// The local registrar: phones that registered with the agent, each remembered for 300 s.
#pragma once

#include "platform/clock.h"
#include "sigagent/runtime/kobject.h"
#include "sigagent/sipstack/osip.h"

#include <optional>

namespace gw::sigagent {

struct app;
struct phone;

struct cli : kobject {
    static constexpr char type[] = "cli";
    explicit cli(kobject* owner) : kobject{type, owner} {}

    std::string number;
    std::string address; // "address:port"
    std::string contact; // the URI that the phone registered, which its 200 lists
    std::chrono::milliseconds expiry{};
};

std::unique_ptr<cli> cli_create(phone& ua, std::string_view number, std::string_view address,
                                std::chrono::milliseconds expiry);
void cli_update(cli& client, std::string_view address, std::chrono::milliseconds expiry);
int cli_cmp(const cli& client, const std::string_view& number);

// Whether a REGISTER from `sender` ("address:port") comes from loopback or from a network of one
// of our interfaces. Anyone else could take over a local number.
bool registrar_admits(std::string_view sender);
// Binds, removes or only reads the binding of the number that the From names (RFC 3261, 10.3).
// 0; -1 when it names none; SIP_BAD_REQUEST for a REGISTER that is to be refused.
int handle_register(app& agent, const osip_message_t& request);
// The number's binding as a Contact of the 200, with the seconds left of it; none without one.
std::optional<std::string> registrar_binding(app& agent, std::string_view number);
std::optional<std::string> get_cli_addr(const phone& ua, std::string_view number);

} // namespace gw::sigagent
