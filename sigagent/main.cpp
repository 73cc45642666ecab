// sigagent, the gateway's SIP signalling agent.
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"

#include <cstdio>

namespace {

// Settings that cannot work will not work a second time either, so the process stays, and does
// nothing, rather than be restarted without end.
[[noreturn]] void loop()
{
    for (;;)
        gw::platform::poll({}, gw::platform::forever);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace gw::sigagent;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    app ast_app;
    cmd_config command;
    set_osip_default_value(ast_app.settings);
    if (parse_cmd(argc, argv, command, ast_app.settings) < 0)
        loop();
    if (app_init(ast_app, command) < 0) {
        LOG("App init error!");
        loop();
    }
    app_run(ast_app);
}
