#include "framework/app.h"

#include "framework/btrace.h"
#include "framework/immortal.h"
#include "framework/log.h"
#include "framework/loop.h"
#include "framework/scheduler.h"
#include "framework/signals.h"
#include "framework/sockets.h"

#include <fcntl.h>

#include <cstdlib>

namespace gw {
inline namespace framework {
namespace {

struct app_state {
    std::string program;
    sockaddr_in debug_server{};
    unique_fd debug_sock;
    bool exit_hook_registered = false;
};

void seed_random_generators()
{
    unsigned seed = 0;
    const unique_fd source{::open("/dev/urandom", O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!source || ::read(source.get(), &seed, sizeof seed) != sizeof seed)
        seed = static_cast<unsigned>(platform::wall_now().time_since_epoch() % 1s / 1us);
    std::srand(seed);
    ::srandom(seed);
}

void open_debug_socket(app_state& app)
{
    const char* text = std::getenv("DEBUG_SERVER");
    const auto address = sock_aton(text ? text : "");
    if (!address)
        return;
    app.debug_server = *address;
    app.debug_sock.reset(::socket(address->sin_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (set_socket_flag(app.debug_sock.get(), SO_BROADCAST, true) < 0)
        LOGSYSERR();
}

} // namespace

int app_init(int argc, const char* const* argv, std::span<const app_option> table,
             std::string_view program)
{
    auto& app = immortal<app_state>();
    app.program = program;
    if (app_load_options(argc, argv, table, program) < 0)
        std::exit(-1);
    seed_random_generators();
    btrace_init();
    open_debug_socket(app);
    scheduler_init(__app_thread_scheduler());
    setup_sighandler();
    if (!std::exchange(app.exit_hook_registered, true))
        std::atexit(app_exit_hook);
    return 0;
}

void send_debug_message(byte_view data)
{
    const auto& app = immortal<app_state>();
    if (!app.debug_sock)
        return;
    DLOG("%s: sending info to debug server...", app.program.c_str());
    if (::sendto(app.debug_sock.get(), data.data(), data.size(), 0, as_sockaddr(app.debug_server),
                 sizeof app.debug_server) < 0)
        LOGSYSERR();
}

} // namespace framework
} // namespace gw
