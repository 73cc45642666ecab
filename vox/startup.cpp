#include "vox/startup.h"

#include "common/text.h"
#include "framework/options.h"
#include "vox/device/devices.h"
#include "vox/nat/relay.h"

#include <cstdio>

namespace gw::vox {
namespace {

struct device_row {
    const char* name;
    device_ptr (*init)(int index);
};

constexpr device_row audio_devices[] = {
    {"kvdsp", kvdsp_init},     {"ossdsp", audio_dsp_init}, {"ep7211", audio_ep7211_init},
    {"file", audio_file_init}, {"dummy", dummy_dev_init},
};
constexpr device_row input_devices[] = {
    {"uinput", uinput_init}, {"kvdspctl", kvdspctl_init}, {"kbinput", kbinput_init}};
constexpr device_row data_devices[] = {{"kvdsp_t38fax", kvdsp_t38fax_init}};

// One kind of device. Once a row is chosen, it serves every gateway.
struct device_choice {
    const char* kind;
    std::span<const device_row> rows;
    const device_row* chosen = nullptr;
};

device_choice choose_by_option(const char* kind, std::span<const device_row> rows)
{
    const auto name = app_getopt(kind);
    for (const device_row& row : rows) {
        if (name == row.name)
            return {kind, rows, &row};
    }
    return {kind, rows};
}

// While no row is chosen, the first that gives a device is.
device_ptr create_device(device_choice& choice, int index)
{
    if (choice.chosen)
        return choice.chosen->init(index);
    for (const device_row& row : choice.rows) {
        if (device_ptr device = row.init(index)) {
            choice.chosen = &row;
            std::fprintf(stderr, "using %s device: %s\n", choice.kind, row.name);
            return device;
        }
    }
    std::fprintf(stderr, "cannot initialize %s device!\n", choice.kind);
    return nullptr;
}

std::string gateway_address(int index)
{
    if (const auto pattern = app_getopt("voxaddr"))
        return expand_pattern(*pattern, index);
    return format("%s/vox%d", app_getopt("voxdir").value_or("/tmp").c_str(), index);
}

int create_gateways(media_control& control)
{
    device_choice audio = choose_by_option("audio", audio_devices);
    device_choice input = choose_by_option("input", input_devices);
    device_choice data{"data", data_devices};
    for (int index = 0; index < gateway_count; ++index) {
        std::vector<device_ptr> devices;
        devices.push_back(create_device(audio, index));
        if (!audio.chosen)
            return -1;
        if (devices.front())
            media_control_register_media_device(control, index, *devices.front());
        if (input.chosen)
            devices.push_back(create_device(input, index));
        if (app_getopt("enable-fax"))
            devices.push_back(create_device(data, index));
        std::erase(devices, nullptr);

        const std::string address = gateway_address(index);
        DLOG("create media gw: addr=%s", address.c_str());
        auto gateway = create_media_gw(address, std::move(devices));
        if (!gateway) {
            std::fprintf(stderr, "cannot create vox#%d\n", index);
            return -1;
        }
        media_control_register_media_gw(control, index, std::move(gateway));
    }
    return 0;
}

// None when the relay is chosen and cannot be used.
std::optional<rtp_transport_type> choose_transport()
{
    using enum rtp_transport_type;
    const std::string name = app_getopt("transport").value_or("normal");
    if (iequals(name, "normal"))
        return udp;
    if (iequals(name, "portfwd"))
        return portfwd;
    if (iequals(name, "stun"))
        return stun;
    if (iequals(name, "relay")) {
        if (relay_socket_init() >= 0)
            return relay;
        std::fprintf(stderr, "cannot initialize relay sockets!\n");
        return std::nullopt;
    }
    if (const auto number = parse_int(name, 0))
        return rtp_transport_type{*number};
    std::fprintf(stderr, "invalid transport type: \"%s\"\n", name.c_str());
    std::fprintf(stderr, "unsing default transport type: %d\n", static_cast<int>(udp));
    return udp;
}

int init_transport()
{
    const auto type = choose_transport();
    const int channels = leading_int(app_getopt("channels").value_or(""));
    return type ? rtp_transport_init(*type, channels != 0 ? channels : 2 * gateway_count) : -1;
}

} // namespace

std::unique_ptr<media_control> do_init()
{
    auto control = create_media_control();
    if (const auto interval = app_getopt("rtp-report-interval")) {
        const int seconds = leading_int(*interval);
        DLOG("do_report=%d", seconds);
        if (seconds != 0)
            control->rtcp_report_interval = std::chrono::seconds{seconds};
    }
    if (create_gateways(*control) < 0 || media_control_init(*control) < 0 || init_transport() < 0) {
        LOGFAIL();
        return nullptr;
    }
    // Last: preparing the transport can wait for minutes, with no loop yet to kick the watchdog.
    if (app_getopt("enable-watchdog")) {
        for (const std::unique_ptr<media_gw>& gateway : control->gateways)
            media_gw_start_watchdog(*gateway);
    }
    return control;
}

} // namespace gw::vox
