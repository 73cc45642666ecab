// Talk groups and their units, through which all audio flows. A unit stands for one endpoint of
// portwarden, which tells it by text commands where it belongs and whether to talk or to listen.
#pragma once

#include "vox/media_gw.h"

#include <variant>

namespace gw::vox {

inline constexpr int gateway_count = 19;
inline constexpr int unit_count = 19;
inline constexpr int group_count = 4;
inline constexpr int hardware_count = 4;
inline constexpr size_t max_group_units = 20;

enum class unit_type { none = 0, ptt = 1, gsm = 2, sfcli = 3, rec = 4 };

// A unit that reads feeds every unit of its group that writes.
enum class unit_state { none = 0, read = 1, write = 2, pause = 4, stop = 8 };

struct media_control;

struct media_control_group {
    int index = 0;
    std::vector<media_control_unit*> units; // in the order in which they joined
    const media_fmt* codec = nullptr;
};

struct hardware_binding {
    static constexpr int closed = -1;

    media_device* device;
    int index;
    int channel = closed;
    bool has_new_packet = false; // written since the device last asked for one
};

struct media_control_unit {
    media_control_unit(media_control& owner, std::string path)
        : control{owner}, address{std::move(path)}
    {}
    ~media_control_unit();

    media_control& control;
    std::string address;
    unique_fd listener;
    unique_fd connection;
    message_reader commands;

    unit_type type = unit_type::none;
    unit_state state = unit_state::none;
    std::variant<std::monostate, hardware_binding, media_gw*> binding;
    media_control_group* group = nullptr;
};

// The root of the program: it owns the gateways, and they own the devices.
struct media_control {
    std::array<std::unique_ptr<media_gw>, gateway_count> gateways;
    std::array<media_device*, hardware_count> devices{};
    std::array<media_control_group, group_count> groups;
    std::vector<std::unique_ptr<media_control_unit>> units;
    std::chrono::seconds rtcp_report_interval = 15s; // kept, though no channel sends reports
};

// media_control.cpp

std::unique_ptr<media_control> create_media_control();

// Numbers the groups, and listens for the units.
int media_control_init(media_control& control);

int media_control_register_media_device(media_control& control, int index, media_device& device);
int media_control_register_media_gw(media_control& control, int index,
                                    std::unique_ptr<media_gw> gateway);

// Null when the path cannot be listened on.
std::unique_ptr<media_control_unit> create_media_control_unit(media_control& control,
                                                              const std::string& path);

// Takes the unit out of any other group. -1 when this one is full.
int media_control_group_add_unit(media_control_group& group, media_control_unit& unit);

media_gateway_info media_control_group_build_info(const media_control_group& group);

// unit_commands.cpp

// Carries out one command. One that fails is logged and ignored.
void media_control_unit_process_packet(media_control_unit& unit, std::string_view command);

// unit_audio.cpp

// The unit's binding, if it is of the kind that its type asks for.
hardware_binding* hardware_of(media_control_unit& unit);
media_gw* gateway_of(const media_control_unit& unit);

void media_control_unit_start_read(media_control_unit& unit);
void media_control_unit_start_write(media_control_unit& unit);
void media_control_unit_close_device(hardware_binding& hardware);

// Lets go of the device channel, or of the gateway's channels.
void media_control_unit_unbind(media_control_unit& unit);

} // namespace gw::vox
