#include "framework/app.h"
#include "portwarden/audio/dsp.h"
#include "portwarden/controller.h"

#include <csignal>

namespace {

// Dying at once would leave a keyed radio on the air; ending the loop releases it.
void quit_on(int signal)
{
    if (std::signal(signal, [](int) { gw::app_quit(0); }) == SIG_IGN)
        std::signal(signal, SIG_IGN);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    gw::app_init(argc, argv, {}, "portwarden");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        quit_on(signal);

    const auto root = gw::portwarden::controller_create();
    if (!root)
        return -1;
    return gw::app_run() == gw::portwarden::quit_dsp_lost ? -1 : 0;
}
