/*
 * Starts the simulated board and the programs on it in the order in which they need each other,
 * waiting at each step for a sign that the last one is up. media_gateway writes the settings and
 * starts boardsim and vox; gateway adds portwarden and sigagent and returns once the account is
 * usable. set_program_folder() has to come first, because every program's path is built from it.
 */
#include "bench/gateway.h"

#include "platform/root.h"
#include "platform/syscfg.h"
#include "tests/support/scratch_root.h"

#include <filesystem>

namespace gw::bench {
namespace {

constexpr size_t line_count = 3;

std::string program_folder;

void start(std::optional<child>& program, const std::string& name,
           std::vector<std::string> words = {})
{
    words.insert(words.begin(), program_folder + '/' + name);
    program.emplace(name, words);
}

} // namespace

void set_program_folder(std::string folder)
{
    program_folder = std::move(folder);
}

media_gateway::media_gateway(const std::string& settings)
{
    for (const std::string name : {"syscfg", "hosts", "resolv.conf"}) {
        std::filesystem::copy_file(GATEWAY_SOURCE_DIR "/examples/" + name,
                                   platform::host_path("/etc/" + name));
    }
    test::configure({format("SIP_LOCAL_PORT=%d", port_of(sip_address)), settings});
    start(board, "boardsim");
    // This retries until boardsim listens, so vox does not start before the board is there.
    console = connect_to("/board.sock");
    start(vox, "vox");
    vox->wait_for_output("/tmp/.vox_cli19");
}

gateway::gateway(const std::string& settings) : media_gateway{settings}
{
    start(portwarden, "portwarden");
    portwarden->wait_for_output("ptt3 state=");
    start(sigagent, "sigagent", {"--syscfg", "--mul-svr"});
    // The text has to appear three times, not just once, before sigagent counts as started.
    sigagent->wait_for_output("simple vox", line_count);
    wait_until([] { return getsyscfg("STATUS_LINE0") == "LOGIN"; }, "the account is not usable");
}

} // namespace gw::bench
