#include "portwarden/controller.h"

#include "portwarden/log.h"

namespace gw::portwarden {
namespace {

constexpr int default_line_count = 3;

// Every position uses up a unit number, whether its object comes to exist or not.
void create_objs(controller& root)
{
    int unit = 1;
    const config_value lines = getsyscfg("SFLINE");
    const int line_count = lines ? leading_int(*lines, detect_base) : default_line_count;
    for (int index = 0; index < line_count; ++index)
        root.clients.push_back(sfcli_create(root.shared, index, unit++));

    for (int index = 0; index < radio_port_count; ++index)
        root.ports.push_back(ptt_create(root.shared, index, unit++));

    root.gsm = gsm_module_create(root.shared, unit++);

    if (getsyscfg_flag("RECORDER")) {
        for (int group = 0; group < talk_group_count; ++group)
            root.recorders.push_back(recorder_create(root.shared, group, unit++));
    }
    root.broadcast = brocst_create(root.shared);
}

} // namespace

std::unique_ptr<controller> controller_create()
{
    auto root = std::make_unique<controller>();
    if (number_or(getsyscfg("PTT_INFO_MODE"), 0) != 0)
        root->shared.ptt_info_mode = report_format::digits;
    groups_init(root->shared.groups);
    audio_dev_init(root->shared.players);
    portwarden_auto_reboot_init(root->reboot);

    root->shared.gpio = gpio_init();
    if (!root->shared.gpio) {
        LOG_TRACE("gpio init failed!");
        return nullptr;
    }
    create_objs(*root);
    auto_dial_register(root->shared.groups);
    return root;
}

} // namespace gw::portwarden
