// The way of a packet from a unit that reads to the units of its group that write. It lies in one
// buffer on the stack the whole way, and nothing is queued.
#include "vox/device/kvdsp_dev.h"
#include "vox/media_control.h"

namespace gw::vox {
namespace {

constexpr size_t max_device_packet = 4096;
constexpr size_t max_network_packet = 4069;

// Both are RTP packets: a frame was read from a device, and the other came from the network.
enum class packet_kind { frame = 1, rtp = 2 };

template <typename Visitor>
void for_each_channel(media_gw& gateway, Visitor visit)
{
    for (media_session& session : gateway.sessions) {
        for (media_channel& channel : session.channels)
            visit(channel);
    }
}

void write_to_device(hardware_binding& target, byte_view packet, packet_kind kind)
{
    media_device& device = *target.device;
    // A DSP that takes frames finds the digits and the comfort noise as it writes; checking the
    // packet first as well would give it two comfort-noise frames for each such packet.
    kvdsp_dev* dsp = as_kvdsp(device);
    if (kind == packet_kind::rtp && dsp && dsp->state->packet_interface)
        kvdsp_rtp2raw(*dsp, target.channel, packet);
    if (device.ops->write(device, target.channel, packet) < 0)
        LOGFAIL();
    target.has_new_packet = true;
}

void write_to_gateway(media_gw& target, byte_span packet, packet_kind kind,
                      media_control_unit& source)
{
    const hardware_binding* origin = kind == packet_kind::frame ? hardware_of(source) : nullptr;
    kvdsp_dev* dsp = origin ? as_kvdsp(*origin->device) : nullptr;
    for_each_channel(target, [&](media_channel& channel) {
        if (!(channel.info.mode & channel_sends) || !channel.enabled)
            return;
        if (dsp)
            kvdsp_raw2rtp(*dsp, origin->channel, packet);
        rtp_send(channel.rtp, packet);
    });
}

void media_control_unit_do_write(media_control_unit& target, byte_span packet, packet_kind kind,
                                 media_control_unit& source)
{
    if (hardware_binding* hardware = hardware_of(target))
        write_to_device(*hardware, packet, kind);
    else if (media_gw* gateway = gateway_of(target))
        write_to_gateway(*gateway, packet, kind, source);
}

void media_control_group_do_write(const media_control_group& group, byte_span packet,
                                  packet_kind kind, media_control_unit& source)
{
    for (media_control_unit* unit : group.units) {
        if (unit->state == unit_state::write)
            media_control_unit_do_write(*unit, packet, kind, source);
    }
}

// A unit goes on reading in every state, so that no old audio waits for it when it talks again.
void pass_on(media_control_unit* source, byte_span buffer, int length, packet_kind kind)
{
    if (length > 0 && source && source->state == unit_state::read && source->group) {
        media_control_group_do_write(*source->group, buffer.first(static_cast<size_t>(length)),
                                     kind, *source);
    }
}

void media_control_unit_read_dev(media_control_unit& unit, media_device& device, int, uint32_t)
{
    std::array<uint8_t, max_device_packet> buffer;
    byte_writer header{buffer};
    rtp_write_header({}, header);
    const int channel = std::get<hardware_binding>(unit.binding).channel;
    const int length = device.ops->read(device, channel, buffer);
    if (length < 0)
        LOGFAIL();
    pass_on(&unit, buffer, length, packet_kind::frame);
}

void unit_start_read_callback(media_channel& channel, rtp_transport&, int)
{
    std::array<uint8_t, max_network_packet> buffer;
    pass_on(channel.reading_unit, buffer, rtp_recv(channel.rtp, buffer), packet_kind::rtp);
}

// A PCM device plays its last packet again until it gets another, so the gaps are filled with
// silence. The DSP never asks.
void media_control_unit_fill_gap(media_control_unit& unit, media_device& device, int, uint32_t)
{
    auto& hardware = std::get<hardware_binding>(unit.binding);
    if (!std::exchange(hardware.has_new_packet, false))
        device.ops->write(device, hardware.channel, {});
}

// The device writes the effective format back, so it gets a copy.
int media_control_unit_open_device(hardware_binding& hardware, media_fmt format)
{
    media_device& device = *hardware.device;
    hardware.channel = device.ops->open(device, &format, 0, device_records | device_plays);
    return hardware.channel < 0 ? -1 : 0;
}

bool ensure_open(const media_control_unit& unit, hardware_binding& hardware)
{
    if (hardware.channel != hardware_binding::closed)
        return true;
    const media_fmt* codec = unit.group ? unit.group->codec : nullptr;
    if (codec && media_control_unit_open_device(hardware, *codec) == 0)
        return true;
    LOGFAIL();
    return false;
}

void poll_device(hardware_binding& hardware, int events, device_callback function)
{
    if (hardware.device->ops->poll(*hardware.device, hardware.channel, events, function) < 0)
        LOGFAIL();
}

void start_reading_gateway(media_control_unit& unit, media_gw& gateway)
{
    DLOG("search vox %p", static_cast<void*>(&gateway));
    for (media_session& session : gateway.sessions) {
        DLOG("search session %p", static_cast<void*>(&session));
        for (media_channel& channel : session.channels) {
            if (!(channel.info.mode & channel_receives))
                continue;
            DLOG("sfcli channel start read");
            channel.reading_unit = &unit;
            media_channel_watch(channel, {channel, unit_start_read_callback});
        }
    }
}

} // namespace

hardware_binding* hardware_of(media_control_unit& unit)
{
    const bool has_device = unit.type == unit_type::ptt || unit.type == unit_type::gsm;
    return has_device ? std::get_if<hardware_binding>(&unit.binding) : nullptr;
}

media_gw* gateway_of(const media_control_unit& unit)
{
    media_gw* const* gateway = std::get_if<media_gw*>(&unit.binding);
    return unit.type == unit_type::sfcli && gateway ? *gateway : nullptr;
}

void media_control_unit_start_read(media_control_unit& unit)
{
    DLOG("mcu %s type = %d", unit.address.c_str(), static_cast<int>(unit.type));
    if (media_gw* gateway = gateway_of(unit))
        return start_reading_gateway(unit, *gateway);
    hardware_binding* hardware = hardware_of(unit);
    if (!hardware || !ensure_open(unit, *hardware))
        return;
    DLOG("device %d channel %d start read", hardware->index, hardware->channel);
    poll_device(*hardware, device_readable, {unit, media_control_unit_read_dev});
}

void media_control_unit_start_write(media_control_unit& unit)
{
    hardware_binding* hardware = hardware_of(unit);
    if (hardware && ensure_open(unit, *hardware))
        poll_device(*hardware, device_writable, {unit, media_control_unit_fill_gap});
}

void media_control_unit_close_device(hardware_binding& hardware)
{
    if (hardware.channel == hardware_binding::closed)
        return LOGFAIL();
    hardware.device->ops->close(*hardware.device, hardware.channel);
    hardware.channel = hardware_binding::closed;
}

void media_control_unit_unbind(media_control_unit& unit)
{
    // A channel that stayed open would keep the DSP's node from every later one.
    auto* hardware = std::get_if<hardware_binding>(&unit.binding);
    if (hardware && hardware->channel != hardware_binding::closed)
        media_control_unit_close_device(*hardware);
    if (media_gw** gateway = std::get_if<media_gw*>(&unit.binding)) {
        for_each_channel(**gateway, [&](media_channel& channel) {
            if (channel.reading_unit == &unit)
                channel.reading_unit = nullptr;
        });
    }
    unit.binding = std::monostate{};
}

} // namespace gw::vox
