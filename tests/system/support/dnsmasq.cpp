/*
 * Runs a DNS server on the loopback address that knows just the given names, points the resolver
 * configuration at it, and uses its query log to tell what was looked up.
 */
#include "tests/system/support/dnsmasq.h"

#include "common/text.h"
#include "tests/support/scratch_root.h"

#include <gtest/gtest.h>

namespace gw::test {
namespace {

std::vector<std::string> command(const std::map<std::string, std::string>& addresses)
{
    // --no-daemon also keeps our user, so that it ends with the test.
    std::vector<std::string> words{
        "/usr/sbin/dnsmasq", "--no-daemon",       "--conf-file=/dev/null",
        "--no-resolv",       "--no-hosts",        "--log-queries",
        "--log-facility=-",  "--bind-interfaces", "--listen-address=127.0.0.1"};
    for (const auto& [name, address] : addresses)
        words.push_back("--host-record=" + name + ',' + address);
    return words;
}

} // namespace

dnsmasq::dnsmasq(const std::map<std::string, std::string>& addresses) : child_{command(addresses)}
{
    write_file("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    EXPECT_TRUE(child_.wait_for_output("started, version")) << "dnsmasq does not start";
}

bool dnsmasq::was_asked_for(const std::string& name) const
{
    // Looks only for IPv4 queries, and matches the beginning of a name: "a.test" is also found in
    // a query for "a.test.lan".
    return contains(child_.output(), "query[A] " + name);
}

} // namespace gw::test
