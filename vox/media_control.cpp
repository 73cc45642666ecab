#include "vox/media_control.h"

#include "common/text.h"
#include "framework/loop.h"
#include "framework/quiet_socks.h"
#include "framework/sockets.h"

namespace gw::vox {
namespace {

void media_control_unit_sock_callback(media_control_unit& unit, int events, int fd);

void close_connection(media_control_unit& unit)
{
    if (unit.connection)
        unregister_quiet_sock(unit.connection.get());
    unit.connection.reset();
    unit.commands = {};
}

void media_control_unit_sock_callback(media_control_unit& unit, int, int fd)
{
    DLOG("process SOCKIN");
    const message_reader::status status = unit.commands.read(fd);
    if (status == message_reader::status::ended)
        close_connection(unit);
    if (status != message_reader::status::complete)
        return;
    const byte_view message = unit.commands.message();
    const std::string command{byte_reader{message}.padded_text(message.size())};
    DLOG("packet len = %d, string = %s", static_cast<int>(message.size()), command.c_str());
    media_control_unit_process_packet(unit, command);
}

// The newer connection wins: it comes from a portwarden that has restarted.
void media_control_unit_listen_callback(media_control_unit& unit, int, int listener)
{
    unique_fd connection = accept_connection(listener);
    if (!connection)
        return;
    DLOG("Accept connect");
    close_connection(unit);
    unit.connection = std::move(connection);
    register_quiet_sock(unit.connection.get(), {unit, media_control_unit_sock_callback});
}

template <typename Slots, typename Value>
int store(Slots& slots, int index, Value value)
{
    if (index < 0 || index >= std::ssize(slots)) {
        LOGFAIL();
        return -1;
    }
    slots[static_cast<size_t>(index)] = std::move(value);
    return 0;
}

} // namespace

std::unique_ptr<media_control> create_media_control()
{
    return std::make_unique<media_control>();
}

int media_control_init(media_control& control)
{
    DLOG("media control init ..");
    int index = 0;
    for (media_control_group& group : control.groups)
        group.index = index++;
    for (int number = 1; number <= unit_count; ++number) {
        auto unit = create_media_control_unit(control, format("/tmp/.vox_cli%d", number));
        if (!unit) {
            LOGFAIL();
            return -1;
        }
        control.units.push_back(std::move(unit));
    }
    return 0;
}

int media_control_register_media_device(media_control& control, int index, media_device& device)
{
    return store(control.devices, index, &device);
}

int media_control_register_media_gw(media_control& control, int index,
                                    std::unique_ptr<media_gw> gateway)
{
    DLOG("register media gw %d", index);
    return store(control.gateways, index, std::move(gateway));
}

std::unique_ptr<media_control_unit> create_media_control_unit(media_control& control,
                                                              const std::string& path)
{
    DLOG("create media control unit: addr = %s", path.c_str());
    auto unit = std::make_unique<media_control_unit>(control, path);
    unit->listener = unix_listen(path);
    if (!unit->listener) {
        LOGFAIL();
        return nullptr;
    }
    DLOG("listen sock: %d", unit->listener.get());
    if (register_quiet_sock(unit->listener.get(), {*unit, media_control_unit_listen_callback}) < 0)
        return nullptr;
    return unit;
}

media_control_unit::~media_control_unit()
{
    unregister_object(this);
    media_control_unit_unbind(*this);
    if (group)
        std::erase(group->units, this);
}

int media_control_group_add_unit(media_control_group& group, media_control_unit& unit)
{
    if (unit.group == &group)
        return 0;
    if (group.units.size() >= max_group_units) {
        LOGFAIL();
        return -1;
    }
    if (unit.group)
        std::erase(unit.group->units, &unit);
    unit.group = &group;
    group.units.push_back(&unit);
    return 0;
}

media_gateway_info media_control_group_build_info(const media_control_group& group)
{
    device_info device{.kind = device_kind::audio, .name = "kvdsp"};
    if (group.codec)
        device.formats.push_back(*group.codec);
    return {.name = "simple vox", .devices = {device}};
}

} // namespace gw::vox
