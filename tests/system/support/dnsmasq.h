// dnsmasq as the name server of the test's root. It takes port 53, so it needs the private network.
#pragma once

#include "tests/system/support/process.h"

#include <map>

namespace gw::test {

class dnsmasq {
public:
    // Dotted addresses by name. Writes /etc/resolv.conf, and returns once it listens.
    explicit dnsmasq(const std::map<std::string, std::string>& addresses);

    bool was_asked_for(const std::string& name) const;

private:
    process child_;
};

} // namespace gw::test
