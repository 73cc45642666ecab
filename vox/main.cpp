// vox, the media gateway: RTP, the voice DSP, and the talk groups that join them.
#include "common/text.h"
#include "framework/app.h"
#include "framework/loop.h"
#include "vox/options.h"
#include "vox/startup.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace gw;

    if (std::count(argv + 1, argv + argc, std::string_view{"--help"}) > 0) {
        std::fputs(vox::usage_text().c_str(), stdout);
        return 0;
    }
    app_init(argc, argv, vox::option_table(), "vox");
    const auto control = vox::do_init();
    if (!control)
        return -1;
    if (const auto setting = app_getopt("poll-inval")) {
        const int interval = leading_int(*setting);
        std::fprintf(stderr, "set poll interval: %d\n", interval);
        app_set_loop_type(loop_type::polling, std::chrono::milliseconds{interval});
    }
    app_run();
    return 0;
}
