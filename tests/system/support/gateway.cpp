/*
 * Brings up vox, portwarden and sigagent on a simulated board, in that order, each start waiting
 * for a sign that the next program can follow. The settings go into the scratch root first, and
 * the board is built from the call that writes them. The wait functions poll the store, the
 * board's events or a program's output, and return assertion results for the test to check.
 */
#include "tests/system/support/gateway.h"

#include "common/text.h"
#include "platform/syscfg.h"

#include <filesystem>

namespace gw::test {
namespace {

// The module is set up at the pace of the AT command queue.
constexpr auto module_patience = 90s;
// The auto dialler fires every 30 s.
constexpr auto dialler_patience = 30s + patience;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

std::string registered_at(const std::string& server, const std::string& password)
{
    return "SIP_REGISTRAR=" + server + "\nSIP_CONTACT0_LOGIN=200\nSIP_CONTACT0_PASSWD=" + password +
           "\nSIP_CONTACT0_EXPIRED=300";
}

// write_settings() runs while board is being initialised, so sip_port, options_ and root_ must
// stay declared before board in the class.
gateway::gateway(options chosen) : options_{std::move(chosen)}, board{write_settings()}
{
    start_vox();
    start_portwarden();
    start_sigagent();
    EXPECT_TRUE(wait_for_setting("STATUS_LINE0", "LOGIN"));
}

// Returns boardsim's options, since the board must find the wiring when it starts.
std::vector<std::string> gateway::write_settings()
{
    write_file("/etc/hosts", "127.0.0.1 localhost\n");
    write_file("/etc/resolv.conf", "");
    configure({standard_wiring(), format("SIP_REGISTRAR=127.0.0.1:%d", free_port()),
               format("SIP_LOCAL_PORT=%d", sip_port), "SIP_GROUP_NUM=1", "SIP_CONTACT0_GROUP=0",
               "SIP_CONTACT0_DIAL_DIGITS=200", "SIP_CONTACT0_EXPIRED=0"});
    for (size_t line = 0; line < options_.lines; ++line)
        configure({format("SIP_LINE%zu_GROUP=0", line)});
    // These come last because they override the defaults written above.
    for (const std::string& line : options_.store)
        configure({line});
    return {};
}

// The variable belongs to the whole process, so with two gateways in one test the last one entered
// is current.
void gateway::enter() const
{
    ::setenv("GATEWAY_ROOT", root_.path().c_str(), 1);
}

std::vector<std::string> gateway::command(const char* name,
                                          const std::vector<std::string>& words) const
{
    enter();
    std::vector<std::string> all{program(name)};
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

void gateway::start_vox()
{
    // The old vox is stopped before its socket file is removed. A file left behind would end the
    // wait below before the new vox is ready.
    const std::string last_socket = root_.path() + "/tmp/.vox_cli19";
    vox.reset();
    std::filesystem::remove(last_socket);
    vox.emplace(command("vox", options_.vox));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(last_socket); }));
}

void gateway::start_portwarden()
{
    // emplace() destroys the old process, which stops it, before it starts the new one.
    portwarden.emplace(command("portwarden", {}));
    EXPECT_TRUE(portwarden->wait_for_output("ptt3 state="));
}

void gateway::start_sigagent()
{
    std::vector<std::string> words{"--syscfg", "--mul-svr"};
    words.insert(words.end(), options_.sigagent.begin(), options_.sigagent.end());
    sigagent.emplace(command("sigagent", words));
    EXPECT_TRUE(wait_for_links());
}

testing::AssertionResult gateway::wait_for_links(size_t times) const
{
    // The count covers the output of all lines together: with 3 lines and times = 2 it waits for 6
    // matches.
    if (eventually([&] {
            return occurrences(sigagent->output(), "simple vox") >= times * options_.lines;
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the lines do not link to vox";
}

testing::AssertionResult gateway::wait_for_setting(const std::string& key, const std::string& value,
                                                   std::chrono::milliseconds limit) const
{
    enter();
    if (eventually([&] { return getsyscfg(key) == value; }, limit))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << key << " stays " << getsyscfg(key).value_or("unset");
}

testing::AssertionResult gateway::wait_for_gsm()
{
    // The last of the settings that follow the login.
    return board.wait_for_event("gsm at AT+CLIP=1", module_patience);
}

void gateway::dial(const std::string& number)
{
    // Another gateway may have been entered since, and the number must go to this one's store.
    enter();
    // The dialler reads its number each time it fires.
    ASSERT_EQ(setsyscfg("CONTACT0_AD_NUM", number), 0);
    EXPECT_TRUE(sigagent->wait_for_output("INVITE sip:" + number + "@", dialler_patience));
}

std::string gateway::uri(const std::string& number) const
{
    return format("sip:%s@127.0.0.1:%d", number.c_str(), sip_port);
}

} // namespace gw::test
