// Kamailio as the SIP server: a registrar with digest authentication, and a proxy that records its
// route and finds registered users by their number.
#pragma once

#include "tests/support/network.h"
#include "tests/system/support/process.h"

#include <gtest/gtest.h>

#include <map>

namespace gw::test {

class kamailio {
public:
    struct options {
        // By user. Nobody else can register.
        std::map<std::string, std::string> passwords;
        // Whether a new INVITE needs credentials too.
        bool challenges_invites = false;
        std::chrono::seconds longest_expiry = 3600s;
        std::string address = "127.0.0.1";
        uint16_t port = free_port();
        // A second address of its own, from which it sends the new calls that it relays, as a
        // provider's other edge does. Empty: it sends from where it listens.
        std::string calls_from;
    };

    // Returns once it answers.
    explicit kamailio(options chosen);

    // "address:port"
    std::string address() const;

    // How many of the user's REGISTERs it has accepted that asked for a binding, or removed one.
    size_t registrations(const std::string& user) const;
    size_t unregistrations(const std::string& user) const;
    testing::AssertionResult wait_for_registration(const std::string& user, size_t count = 1) const;

    // How many requests of this method it has challenged, or passed on.
    size_t challenges(const std::string& method) const;
    size_t relayed(const std::string& method) const;

    process& child() { return child_; }

private:
    std::vector<std::string> prepare() const;
    size_t logged(const std::string& event) const;

    options options_;
    process child_;
};

} // namespace gw::test
