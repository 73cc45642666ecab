#include "common/voxproto.h"

#include "common/inet.h"

namespace gw {
namespace {

constexpr size_t name_width = 32;
constexpr size_t media_fmt_size = 51;

int written_since(const byte_writer& out, size_t start)
{
    return out.ok() ? static_cast<int>(out.size() - start) : -1;
}

int read_since(const byte_reader& in, size_t start)
{
    return in.ok() ? static_cast<int>(in.position() - start) : -1;
}

} // namespace

const char* device_kind_name(device_kind kind)
{
    switch (kind) {
    case device_kind::audio:
        return "audio";
    case device_kind::video:
        return "video";
    case device_kind::input:
        return "input";
    case device_kind::data:
        return "data";
    }
    return nullptr;
}

int media_fmt_compare(const media_fmt& a, const media_fmt& b)
{
    const bool same_type =
        a.payload_type != dynamic_payload_type && a.payload_type == b.payload_type;
    return same_type || a.name == b.name ? 0 : -1;
}

int media_fmt_copy(media_fmt& destination, const media_fmt& source)
{
    destination = source;
    return 0;
}

void media_fmt_free(media_fmt& format)
{
    format.name.clear();
    format.attributes.clear();
}

int channel_info_copy(channel_info& destination, const channel_info& source)
{
    destination = source;
    return 0;
}

void channel_info_free(channel_info& info)
{
    info = {
        .channel_id = info.channel_id, .rtp_session_id = info.rtp_session_id, .mode = info.mode};
}

int encode_sin(const std::optional<sockaddr_in>& address, byte_writer& out)
{
    if (address && address->sin_family != AF_INET)
        return -1;
    const size_t start = out.size();
    out.be32(address ? host_of(*address) : 0);
    out.be16(address ? port_of(*address) : 0);
    return written_since(out, start);
}

std::optional<sockaddr_in> decode_sin(byte_reader& in)
{
    const uint32_t host = in.be32();
    const uint16_t port = in.be16();
    if (!in.ok() || (host == 0 && port == 0))
        return std::nullopt;
    return make_address(host, port);
}

int encode_media_fmt(const media_fmt& format, byte_writer& out)
{
    const size_t start = out.size();
    out.padded_text(format.name, name_width);
    out.u8(format.payload_type);
    out.le32(format.ratio);
    out.fill(1);
    out.le32(format.clock_rate);
    out.le16(format.bytes_per_frame);
    out.le16(format.samples_per_frame);
    out.le16(format.frames_per_packet);
    out.le16(format.ms_per_frame);
    out.fill(1);
    return written_since(out, start);
}

int decode_media_fmt(byte_reader& in, media_fmt& format)
{
    const size_t start = in.position();
    format = {.name = std::string{in.padded_text(name_width)}};
    format.payload_type = in.u8();
    format.ratio = in.le32();
    in.skip(1);
    format.clock_rate = in.le32();
    format.bytes_per_frame = in.le16();
    format.samples_per_frame = in.le16();
    format.frames_per_packet = in.le16();
    format.ms_per_frame = in.le16();
    in.skip(1);
    return read_since(in, start);
}

int encode_device_info(const device_info& device, byte_writer& out)
{
    if (!device_kind_name(device.kind) || device.formats.size() > UINT8_MAX)
        return -1;
    const size_t start = out.size();
    out.u8(static_cast<uint8_t>(device.kind));
    out.padded_text(device.name, name_width);
    out.u8(static_cast<uint8_t>(device.formats.size()));
    for (const media_fmt& format : device.formats)
        encode_media_fmt(format, out);
    return written_since(out, start);
}

int decode_device_info(byte_reader& in, device_info& device, size_t capacity)
{
    const size_t start = in.position();
    device = {.kind = device_kind{in.u8()}};
    device.name = in.padded_text(name_width);
    const size_t count = in.u8();
    if (!in.ok() || !device_kind_name(device.kind))
        return -1;

    while (device.formats.size() < std::min(count, capacity)) {
        media_fmt format;
        if (decode_media_fmt(in, format) < 0)
            return -1;
        device.formats.push_back(std::move(format));
    }
    // The formats that were not kept still lie between here and the next device.
    in.skip(std::min((count - device.formats.size()) * media_fmt_size, in.remaining()));
    return read_since(in, start);
}

int encode_media_gateway_info(const media_gateway_info& info, byte_writer& out)
{
    if (info.devices.size() > UINT8_MAX)
        return -1;
    const size_t start = out.size();
    out.padded_text(info.name, name_width);
    out.le16(info.reserved);
    out.u8(static_cast<uint8_t>(info.devices.size()));
    for (const device_info& device : info.devices) {
        if (encode_device_info(device, out) < 0)
            return -1;
    }
    return written_since(out, start);
}

int decode_media_gateway_info(byte_reader& in, media_gateway_info& info, size_t capacity)
{
    const size_t start = in.position();
    info = {.name = std::string{in.padded_text(name_width)}};
    info.reserved = in.le16();
    const size_t count = std::min<size_t>(in.u8(), capacity);
    while (info.devices.size() < count) {
        device_info device;
        if (decode_device_info(in, device) < 0)
            return -1;
        info.devices.push_back(std::move(device));
    }
    return read_since(in, start);
}

int encode_channel_info(const channel_info& info, byte_writer& out)
{
    const size_t start = out.size();
    out.le32(static_cast<uint32_t>(info.channel_id));
    out.le32(static_cast<uint32_t>(info.rtp_session_id));
    out.u8(static_cast<uint8_t>(info.mode));
    for (const auto& address :
         {info.local_rtp, info.local_rtcp, info.remote_rtp, info.remote_rtcp}) {
        if (encode_sin(address, out) < 0)
            return -1;
    }
    if (info.format)
        encode_media_fmt(*info.format, out);
    return written_since(out, start);
}

int decode_channel_info(byte_reader& in, channel_info& info)
{
    const size_t start = in.position();
    info = {.channel_id = static_cast<int32_t>(in.le32())};
    info.rtp_session_id = static_cast<int32_t>(in.le32());
    info.mode = in.u8();
    info.local_rtp = decode_sin(in);
    info.local_rtcp = decode_sin(in);
    info.remote_rtp = decode_sin(in);
    info.remote_rtcp = decode_sin(in);
    if (in.remaining() > 0) {
        media_fmt format;
        if (decode_media_fmt(in, format) < 0)
            return -1;
        info.format = std::move(format);
        in.rest();
    }
    return read_since(in, start);
}

} // namespace gw
