// boardsim: the gateway's board, simulated under GATEWAY_ROOT.
#include "boardsim/board.h"
#include "platform/root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/signalfd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

using namespace gw;

namespace {

int fail(const std::string& why)
{
    std::fprintf(stderr, "boardsim: %s\n", why.c_str());
    return EXIT_FAILURE;
}

// A descriptor that becomes readable when the board is told to stop.
unique_fd take_over_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN); // in the background, the terminal reads as an error instead
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    return unique_fd{::signalfd(-1, &stops, SFD_CLOEXEC)};
}

} // namespace

int main(int argc, char** argv)
{
    const std::span<char*> arguments{argv + 1, argv + argc};
    const std::optional<boardsim::options> chosen = boardsim::parse_options(arguments);
    if (!chosen) {
        const bool asked = std::string_view{arguments[0]} == "--help";
        std::fputs(boardsim::usage, asked ? stdout : stderr);
        return asked ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    // The nodes replace whatever has their names, which must never be the host's own.
    std::error_code ignored;
    const std::string dev = platform::host_path("/dev");
    if (std::filesystem::equivalent(dev, "/dev", ignored))
        return fail("GATEWAY_ROOT must name a scratch directory");

    // Made before anything is opened, so that nothing is mistaken for a closed standard input.
    boardsim::board board{*chosen};
    const unique_fd stop = take_over_signals();
    std::filesystem::create_directories(dev, ignored);
    const unique_fd claim{::open(dev.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (claim && ::flock(claim.get(), LOCK_EX | LOCK_NB) < 0)
        return fail("another board serves " + dev);
    if (!claim || !boardsim::board_create(board))
        return fail("cannot make the nodes in " + dev + ": " + std::strerror(errno));
    boardsim::board_run(board, stop.get());
    return EXIT_SUCCESS;
}
