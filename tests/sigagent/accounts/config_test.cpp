/*
 * Starts the agent with settings from the command line, the environment or the store, and checks
 * what it makes of them. A test fills the store with configure(), starts the agent through boot()
 * or init(), then reads the settings back or takes the requests that reach the peer. Keys add up
 * in the store over a test, so a second start also sees the earlier ones. The last test needs no
 * agent and compares the texts of CCP messages.
 */
#include "platform/root.h"
#include "platform/syscfg.h"
#include "sigagent/ua/ccp.h"
#include "tests/sigagent/accounts/fixture.h"

#include <filesystem>

namespace gw::test {
namespace {

using namespace sigagent;

// Three lines are set up, so that a test can tell a line that was left out from one that was not
// there.
class configuring : public account_test {
protected:
    configuring() : account_test{3} {}

    phone& ua() { return agent->phone; }

    // One text for each group, such as "lines 1 3; account 5: 2=202".
    texts tree()
    {
        // Groups, lines and accounts appear in the order in which the agent holds them, so a
        // comparison with ElementsAre fixes that order too.
        texts groups;
        for (const group& g : ua().groups) {
            std::string text = "lines";
            for (const sigagent::line& l : g.lines)
                text += format(" %d", l.id);
            for (const alias& a : g.aliases) {
                text += format("; account %d:", a.id);
                for (const contact& number : a.contacts)
                    text += format(" %d=%s", number.index, number.dial_digits.c_str());
            }
            groups.push_back(text);
        }
        return groups;
    }

    // The same account must come of every source of settings.
    void expect_the_example_account()
    {
        // Needs a fresh start with no REGISTER taken yet, since the first one must be the request
        // without credentials. The 401 then draws the second, whose digest proves the login and
        // password.
        const sip_text request = next("REGISTER");
        EXPECT_THAT(request.header("From"), StartsWith("\"Alice\" <sip:200@home>;tag="));
        // The address is the one given for port forwarding, not the agent's own, and the 90
        // seconds are the configured expiry.
        EXPECT_EQ(request.header("Contact"),
                  "<sip:200@192.0.2.1:5070;bindkey=" + ua().binding_key + ">;expires=90");
        EXPECT_EQ(request.header("User-Agent"), "Box");
        peer.respond(request, 401, challenge("n"));
        EXPECT_TRUE(is_authorised(next("REGISTER")));
        EXPECT_EQ(account().proxy, peer.address());
        EXPECT_EQ(account().forward_type, forwarding::busy);
        EXPECT_EQ(account().forward_number, "300");
        // Each source gives 0 for this setting, which stands for the default of 3600 seconds and
        // not for an expiry of zero.
        EXPECT_EQ(account().subscribe_expiry, 3600s);
        EXPECT_EQ(first_contact(account()).gw_prefix, "9");
        EXPECT_FALSE(account().call_waiting);
        EXPECT_TRUE(ua().mwi);
    }

    // Each entry is NAME=value, the form that configure() takes. The peer belongs to a base class,
    // so its address is known by the time this member is built.
    const texts example_keys{"SIP_REGISTRAR=" + peer.address(),
                             format("SIP_LOCAL_PORT=%d", sip_port),
                             "SIP_PORTFWD_GW=192.0.2.1:5070",
                             "SIP_MWI=1",
                             "VENID=Box",
                             "SIP_GROUP_NUM=1",
                             "SIP_CONTACT0_GROUP=0",
                             "SIP_CONTACT0_DIAL_DIGITS=200",
                             "SIP_CONTACT0_DISPLAY_NAME=Alice",
                             "SIP_CONTACT0_LOGIN=login",
                             "SIP_CONTACT0_PASSWD=secret",
                             "SIP_CONTACT0_GW_PREFIX=9",
                             "SIP_CONTACT0_HOME_DOMAIN=home",
                             "SIP_CONTACT0_EXPIRED=90",
                             "SIP_CONTACT0_SUBSCRIBE_EXPIRED=0",
                             "SIP_CONTACT0_FORWARD_TYPE=2",
                             "SIP_CONTACT0_FORWARD_NUMBER=300",
                             "SIP_CONTACT0_CALL_WAIT=0"};
};

TEST_F(configuring, from_the_command_line)
{
    // These values must not show: without --syscfg the number stays 200 and the agent name comes
    // from --agent.
    configure({"SIP_CONTACT0_DIAL_DIGITS=999", "VENID=Other"});
    boot({"-n",       "Alice", "--domain", "home",    "-e",  "90",          "--subscribe-expiry",
          "0",        "-t",    "2",        "-f",      "300", "--gw-prefix", "9",
          "--nowait", "--mwi", "1",        "--agent", "Box", "--portfwd",   "192.0.2.1:5070"});
    expect_the_example_account();
}

TEST_F(configuring, from_the_store)
{
    for (const std::string& key : example_keys)
        configure({key});
    // Here the store wins over the command line: the account must still have number 200 and the
    // name Box, not 999 and x.
    ASSERT_EQ(init({"--syscfg", "--agent", "x", "-u", "999"}), 0);
    expect_the_example_account();
}

TEST_F(configuring, from_the_environment)
{
    const auto name_of = [](const std::string& key) { return key.substr(0, key.find('=')); };
    configure({"SIP_CONTACT0_DIAL_DIGITS=999"});
    // setenv wants name and value apart, so each key is cut at its first equals sign: VENID=Box
    // gives VENID and Box.
    for (const std::string& key : example_keys)
        setenv(name_of(key).c_str(), key.c_str() + key.find('=') + 1, 1);
    // An expectation and not an assertion, because a failed assertion would leave the test before
    // the variables are unset, and later tests in this process would see them.
    EXPECT_EQ(init({"--envcfg", "--agent", "x"}), 0);
    for (const std::string& key : example_keys)
        unsetenv(name_of(key).c_str());
    expect_the_example_account();
}

TEST_F(configuring, lines_are_found_by_their_sockets)
{
    // Options count numbers from 1 and the contacts from 0, so --u4 fills index 3 and leaves 1 and
    // 2 out.
    boot({"--t38", "--u4", "203"});
    EXPECT_THAT(tree(), ElementsAre("lines 3 2 1; account 0: 0=200 3=203"));
    EXPECT_TRUE(line(1).t38);
    EXPECT_FALSE(line(2).t38);

    boot({"--vox", "/tmp/vox2"});
    EXPECT_THAT(tree(), ElementsAre("lines 1; account 0: 0=200"));
    EXPECT_EQ(line().vox_addr, "/tmp/vox2");

    boot({"--no-ui", "--vox", "/tmp/absent", "--ui", "/tmp/.qovui2"});
    EXPECT_EQ(line().ui_addr, "/tmp/.qovui2");

    std::filesystem::remove(platform::host_path("/tmp/.qovui1"));
    write_file("/tmp/.qovui1", "not a socket");
    boot();
    EXPECT_THAT(tree(), ElementsAre("lines 1; account 0: 0=200"));
}

TEST_F(configuring, a_socket_pattern_is_never_a_format)
{
    const std::filesystem::path folder = platform::host_path("/tmp");
    // The link gives the odd name something real to lead to. In the pattern, %d alone is replaced,
    // by 0, while %s and %n stay as they are; passed to printf they would read and write through
    // arguments that do not exist.
    std::filesystem::create_symlink(folder / "vox0", folder / "%s%n0");
    boot({"--vox", "/tmp/%s%n%d"});
    EXPECT_EQ(line().vox_addr, "/tmp/%s%n0");
}

TEST_F(configuring, keys_sort_lines_and_accounts_into_groups)
{
    configure({"SIP_PROXY=" + peer.address(), "SIP_GROUP_NUM=3", "SIP_LINE1_VOX=/tmp/elsewhere",
               "SIP_LINE3_GROUP=0", "SIP_CONTACT5_GROUP=0", "SIP_CONTACT5_DIAL_DIGITS=",
               "SIP_CONTACT5_DIAL_DIGITS_3=202", "SIP_CONTACT5_EXPIRED=", "SIP_CONTACT19_GROUP=1",
               "SIP_CONTACT19_DIAL_DIGITS=219", "SIP_CONTACT19_PROXY=127.0.0.9:5080",
               "SIP_CONTACT1_GROUP=2", "SIP_CONTACT2_GROUP=2", "SIP_CONTACT2_DIAL_DIGITS=1",
               "SIP_CONTACT2_DISABLE=1", "SIP_CONTACT3_GROUP=-1", "SIP_CONTACT3_DIAL_DIGITS=1",
               "SIP_CONTACT20_GROUP=2", "SIP_CONTACT20_DIAL_DIGITS=1"});
    ASSERT_EQ(init({"--syscfg"}), 0);
    EXPECT_THAT(tree(), ElementsAre("lines 2; account 19: 0=219", "lines 1 4; account 5: 2=202"));
    EXPECT_EQ(line(1).vox_addr, "/tmp/elsewhere");
    EXPECT_EQ(account(5).server, peer.address());
    // An empty value counts as not set and gives the default.
    EXPECT_EQ(account(5).expiry, 300s);
    const alias& own_server = *line(1).group.aliases.begin();
    EXPECT_EQ(own_server.server, "127.0.0.9:5080");
    // Without a domain key the domain is the host of the account's own proxy, with the port cut
    // off.
    EXPECT_EQ(own_server.domain, "127.0.0.9");
}

TEST_F(configuring, keys_for_dtmf_and_stun_depend_on_each_other)
{
    configure_account(0, peer);
    configure({"SIP_OUTBAND_DTMF_TYPE=2", "DTMF_PAYLOAD_TYPE=90", "SIP_STUN_SERVER=127.0.0.9"});
    ASSERT_EQ(init({"--syscfg"}), 0);
    EXPECT_EQ(agent->settings.gi_outband_dtmf_type, dtmf_method::info);
    // 90 lies below the dynamic RTP payload types, 96 to 127, and is replaced by 96.
    EXPECT_EQ(agent->settings.gi_dtmf_pt, 96);
    EXPECT_TRUE(agent->settings.gi_is_stun);

    // The DTMF type and the STUN server from above are still in the store, so these two keys have
    // to override them.
    configure({"INBAND_DTMF=1", "SIP_NAT_TRAVERSAL=NONE"});
    ASSERT_EQ(init({"--syscfg"}), 0);
    EXPECT_EQ(agent->settings.gi_outband_dtmf_type, dtmf_method::inband);
    EXPECT_FALSE(agent->settings.gi_is_stun);
    EXPECT_TRUE(next("REGISTER"));
}

TEST_F(configuring, what_is_missing_stops_the_start)
{
    EXPECT_EQ(init({"-u", "200"}), -1);
    EXPECT_EQ(init({"-s", peer.address()}), -1);
    EXPECT_EQ(init({"-s", peer.address(), "-u", "200", "--no-ui"}), -1);
    EXPECT_EQ(init({"--syscfg"}), -1);
    configure({"SIP_GROUP_NUM=1", "SIP_CONTACT0_GROUP=0", "SIP_CONTACT0_DIAL_DIGITS=200"});
    EXPECT_EQ(init({"--syscfg"}), -1) << "no server";
    for (const char* count : {"SIP_GROUP_NUM=0", "SIP_GROUP_NUM=-1"}) {
        // Peer-to-peer mode needs no server, so the missing server cannot be what stops this
        // start: the group count must do it.
        configure({count, "SIP_P2P_ENABLE=1"});
        EXPECT_EQ(init({"--syscfg"}), -1);
    }
}

TEST_F(configuring, without_a_server_the_agent_is_its_own_address)
{
    // There is no number and no server here, so the address of eth0 serves as the number.
    configure({"@eth0_ip=127.0.0.5", "SIP_GROUP_NUM=1", "SIP_P2P_ENABLE=1"});
    for (const char* option : {"--p2p", "--syscfg"}) {
        ASSERT_EQ(init({option}), 0);
        EXPECT_EQ(agent->settings.gi_p2p, p2p_mode::serverless);
        EXPECT_EQ(get_dial_digits(account()), "127.0.0.5");
        // The account counts as registered at once, although the second that follows brings no SIP
        // transaction.
        EXPECT_EQ(get_registered_alias(line().group), &account());
        run_for(1s);
        EXPECT_EQ(sip_transaction_count(ua().stack), 0);
    }
}

TEST_F(configuring, non_domain_replaces_names_by_addresses)
{
    write_file("/etc/hosts", "127.0.0.7 sip.test\n127.0.0.8 edge.test\n");
    // boot() already passes -s with the peer's address; this later -s replaces it.
    boot({"--non-domain", "-s", "sip.test:5070", "--obdproxy", "edge.test"});
    EXPECT_EQ(account().proxy, "127.0.0.7:5070");
    EXPECT_EQ(account().domain, "127.0.0.7");
    EXPECT_EQ(account().outbound_proxy, "127.0.0.8");
    // Requests go to the outbound proxy rather than the server, at the default SIP port 5060, as
    // edge.test was given without one.
    EXPECT_EQ(endpoint_text(ua().server_addr), "127.0.0.8:5060");
}

TEST_F(configuring, a_trunk_gateway_entry_admits_only_what_it_names)
{
    write_file("/etc/hosts", "10.9.9.9 a.b.c.xyz\n");
    // The blank entry is skipped, which leaves five. An entry ending in x or a dot covers a whole
    // subnet, but a.b.c.xyz is a host name and has to be looked up.
    boot({"--trunk-gw", "10.1.2.3, ,10.1.3.4:506,192.168.1.x,172.16.0., a.b.c.xyz"});
    EXPECT_EQ(account().trunk_gateways.size(), 5);
    for (const char* source :
         {"10.1.2.3:5060", "10.1.3.4:506", "192.168.1.77:1", "172.16.0.1:1", "10.9.9.9:1"})
        EXPECT_TRUE(klist_search(account().trunk_gateways, source)) << source;
    for (const char* source : {"10.1.2.30:5060", "10.1.3.4:5060", "192.168.10.1:1", "10.1.2:1"})
        EXPECT_FALSE(klist_search(account().trunk_gateways, source)) << source;

    // The limit of the list falls right behind the last dot.
    boot({"--trunk-gw", "10.0.0.1" + std::string(240, ',') + "10.1.2.30"});
    // 8 characters, 240 commas and the 7 of "10.1.2." make 255. Kept, that remainder would admit a
    // whole subnet like "172.16.0." above, so the cut entry must be dropped.
    EXPECT_EQ(account().trunk_gateways.size(), 1);

    boot({"--trunk-gw", "*"});
    EXPECT_TRUE(klist_search(account().trunk_gateways, "203.0.113.9:5060"));
}

// A registrar that still holds our binding from before a restart reaches us with its key.
TEST_F(configuring, the_binding_key_is_made_once_and_kept_in_the_store)
{
    boot();
    const std::string key = ua().binding_key;
    EXPECT_THAT(key, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(getsyscfg("SIP_BINDING_KEY"), key);
    boot();
    EXPECT_EQ(ua().binding_key, key);

    // A stored key of the wrong length is replaced by a new one, not padded or used as it is.
    configure({"SIP_BINDING_KEY=0123"});
    boot();
    EXPECT_THAT(ua().binding_key, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(ua().binding_key, key);
}

// The board starts with its settings in the store; the lists of the command line still count.
TEST_F(configuring, trusted_sources_and_trunk_gateways_come_from_the_command_line_and_the_store)
{
    // Looks up the list at each call, so it still serves after the agent has been started again.
    const auto trusted = [&](const char* source) {
        return klist_search(ua().trusted_sources, source) != nullptr;
    };
    boot({"--trusted-src", "10.1.2.3,10.1.4.x"});
    EXPECT_TRUE(trusted("10.1.2.3:5060") && trusted("10.1.4.200:1"));
    EXPECT_FALSE(trusted("10.1.2.30:5060") || trusted("10.1.5.1:5060"));

    // Each list may be as long as the limit, whatever the other holds.
    configure({"SIP_GROUP_NUM=1", "SIP_CONTACT0_GROUP=0", "SIP_CONTACT0_DIAL_DIGITS=200",
               "SIP_CONTACT0_SERVER=" + peer.address(),
               "SIP_TRUSTED_SRC=" + std::string(237, ',') + "198.51.100.7:5070"});
    // The stored list has 237 + 17 = 254 characters. It fits alone but would lose its end if it
    // were joined with the command line's list under one limit.
    ASSERT_EQ(init({"--syscfg", "--trusted-src", "10.1.2.3", "--trunk-gw", "10.9.0.x"}), 0);
    EXPECT_TRUE(trusted("10.1.2.3:5060") && trusted("198.51.100.7:5070"));
    EXPECT_FALSE(trusted("198.51.100.7:5060"));
    EXPECT_TRUE(klist_search(account().trunk_gateways, "10.9.0.1:5060"));

    configure({"SIP_TRUSTED_SRC=*"});
    ASSERT_EQ(init({"--syscfg"}), 0);
    EXPECT_TRUE(trusted("203.0.113.9:5060"));
    // The gateways of the previous start are gone: a new start does not inherit lists from the
    // command line before it.
    EXPECT_TRUE(account().trunk_gateways.empty());
}

TEST_F(configuring, a_dialled_number_finds_its_own_number_then_a_free_prefix_then_the_first)
{
    // The account now has 200 at index 0, 91 at index 1 and 202 at index 2, the last with prefix
    // 9.
    boot({"--u2", "91", "--u3", "202", "--gw-prefix3", "9", "--nowait"});
    const auto index_for = [&](const char* dialled) {
        return get_contact_by_dial_digits(account(), dialled)->index;
    };
    EXPECT_EQ(index_for("95"), 0) << "no line is idle yet";
    EXPECT_EQ(group_gw_prefix_cmp2(line().group, "95"), 0);
    peer.respond(next("REGISTER"), 200);
    EXPECT_EQ(index_for("95"), 2);
    // 91 also begins with the prefix 9, but a full match with a number comes first.
    EXPECT_EQ(index_for("91"), 1);
    // A 9 further back is no prefix, so the first number is taken.
    EXPECT_EQ(index_for("59"), 0);
}

TEST(ccp, texts_and_their_limits)
{
    EXPECT_EQ(build_state_message("IDLE", ""), "STATE CCP/1.0\nphone-state: IDLE\n\n\n");
    EXPECT_EQ(build_cdr("IN", "100", "Bob", std::chrono::sys_seconds{1000s}, 42s),
              "INFO CCP/1.0\ninfo-type: CDR\ndirection: IN\nnumber: 100\nname: Bob\nstart: 1000\n"
              "duration: 42\n\n");
    EXPECT_EQ(build_state_message("IDLE", std::string(600, 'x')).size(), 511);
    // The first line takes 13 characters with its line break, the fields are cut at 255, and the
    // closing line break is still added after the cut.
    EXPECT_EQ(build_cdr("IN", std::string(600, '1'), "", {}, {}).size(), 13 + 255 + 1);
}

} // namespace
} // namespace gw::test
