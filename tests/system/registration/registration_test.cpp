// The real sigagent against real servers.
#include "common/text.h"
#include "platform/root.h"
#include "tests/support/scratch_root.h"
#include "tests/system/support/dnsmasq.h"
#include "tests/system/support/kamailio.h"

#include <gmock/gmock.h>

namespace gw::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr char password[] = "first-s3cret";
// Both passwords end in "s3cret", so one search of the output covers the two.
constexpr char backup_password[] = "second-s3cret";

class registration : public testing::Test {
protected:
    registration()
    {
        // With no entries in the hosts file, the test names have to come from the name server.
        write_file("/etc/hosts", "");
        write_file("/etc/resolv.conf", "");
        const sockaddr_un address = platform::unix_address("/tmp/.qovui0");
        EXPECT_EQ(::bind(ui_.get(), as_sockaddr(address), sizeof address), 0);
    }

    // Waits until the line tells its user-interface peer this, and drops what came before.
    bool line_tells(std::string_view expected)
    {
        return eventually([&] {
            // One byte is held back, so the text always ends in a zero and can be compared as a
            // string.
            std::array<char, 512> text{};
            // The loop drains the queue one datagram at a time until the non-blocking socket has
            // none left; eventually() then tries again.
            while (::recv(ui_.get(), text.data(), text.size() - 1, 0) >= 0) {
                if (text.data() == expected)
                    return true;
                // Without clearing, a shorter message would keep the tail of a longer one: "SVRD0"
                // after "logout" would read "SVRD0t".
                text.fill(0);
            }
            return false;
        });
    }

    void tell_line(std::string_view command)
    {
        const sockaddr_un to = platform::unix_address("/tmp/.qovui_cli0");
        ::sendto(ui_.get(), command.data(), command.size(), 0, as_sockaddr(to), sizeof to);
    }

private:
    // It must not block, or line_tells() would hang on an empty queue instead of returning to
    // eventually().
    unique_fd ui_{::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
};

TEST_F(registration, through_a_name_and_a_challenge_with_refreshes_and_a_logout)
{
    REQUIRE_PRIVATE_NETWORK();
    const dnsmasq names{{{"sip.example.test", "127.0.0.2"}}};
    // The short expiry makes the agent refresh within seconds, so three registrations can be
    // awaited.
    kamailio server{{.passwords = {{"200", password}},
                     .longest_expiry = 2s,
                     .address = "127.0.0.2",
                     .port = 5060}};
    process agent{{program("sigagent"), "-s", "sip.example.test", "-u", "200", "-l", "200", "-p",
                   password, "--lport", "5070", "--no-ui", "--ui", "/tmp/.qovui0", "--vox",
                   "/tmp/vox0"}};

    ASSERT_TRUE(line_tells("SVRD0"));
    EXPECT_TRUE(names.was_asked_for("sip.example.test"));
    EXPECT_GE(server.challenges("REGISTER"), 1);
    EXPECT_TRUE(server.wait_for_registration("200", 3)) << "the server cut 300 s to 2 s";

    tell_line(":logout");
    EXPECT_TRUE(line_tells("logout"));
    EXPECT_TRUE(eventually([&] { return server.unregistrations("200") >= 1; }));
    EXPECT_THAT(agent.output(), Not(HasSubstr(password)));
}

TEST_F(registration, the_backup_account_serves_while_the_first_server_is_gone)
{
    REQUIRE_PRIVATE_NETWORK();
    const dnsmasq names{
        {{"first.example.test", "127.0.0.2"}, {"second.example.test", "127.0.0.3"}}};
    const kamailio::options first_options{.passwords = {{"200", password}},
                                          .longest_expiry = 2s,
                                          .address = "127.0.0.2",
                                          .port = 5060};
    // Optional, so that the test can take the server away and later bring it back with the same
    // address and accounts.
    std::optional<kamailio> first{first_options};
    kamailio second{
        {.passwords = {{"201", backup_password}}, .address = "127.0.0.3", .port = 5060}};
    // Both contacts are in group 0. Contact 0 is account 200 at the first server, and contact 1 is
    // account 201 at the second.
    configure({"SIP_GROUP_NUM=1", "SIP_LOCAL_PORT=5070", "NON_INVITE_TS_EXP=3",
               "SIP_CONTACT0_GROUP=0", "SIP_CONTACT0_SERVER=first.example.test",
               "SIP_CONTACT0_DIAL_DIGITS=200", "SIP_CONTACT0_LOGIN=200",
               format("SIP_CONTACT0_PASSWD=%s", password), "SIP_CONTACT1_GROUP=0",
               "SIP_CONTACT1_SERVER=second.example.test", "SIP_CONTACT1_DIAL_DIGITS=201",
               "SIP_CONTACT1_LOGIN=201", format("SIP_CONTACT1_PASSWD=%s", backup_password)});
    process agent{{program("sigagent"), "--syscfg", "--backup_svr", "--rereg-inval", "1"}};
    ASSERT_TRUE(line_tells("SVRD0"));

    first.reset();
    // The digit follows the contact in use: 1 while the first server is gone, and 0 again once it
    // is back.
    ASSERT_TRUE(line_tells("SVRD1"));
    EXPECT_TRUE(second.wait_for_registration("201"));

    first.emplace(first_options);
    EXPECT_TRUE(line_tells("SVRD0"));
    // Returning to the first server must also withdraw account 201 from the second, not just leave
    // it to expire.
    EXPECT_TRUE(eventually([&] { return second.unregistrations("201") >= 1; }));
    EXPECT_THAT(agent.output(), Not(HasSubstr("s3cret")));
}

} // namespace
} // namespace gw::test
