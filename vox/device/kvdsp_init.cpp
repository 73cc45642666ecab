// Opens a DSP node, and makes its voice device and its T.38 device.
#include "common/text.h"
#include "framework/options.h"
#include "platform/board.h"
#include "platform/root.h"
#include "vox/device/devices.h"
#include "vox/device/kvdsp_dev.h"
#include "vox/device/preference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

namespace gw::vox {
namespace {

constexpr size_t voice_channel_count = 32;
constexpr size_t t38_channel_count = 2;
constexpr int max_nodes = 16;

// The devices own their node's state. This is how the T.38 device finds it.
std::array<std::weak_ptr<kvdsp_state>, max_nodes> states;

int kvdsp_t38fax_write(kvdsp_dev& device, int number, byte_view packet)
{
    kvdsp_channel* channel = kvdsp_begin_write(device, number);
    if (!channel || channel->codec->write(*channel, packet) < 0)
        return -1;
    return static_cast<int>(packet.size());
}

int kvdsp_t38fax_read(kvdsp_dev& device, int number, byte_span buffer)
{
    if (!kvdsp_reader(device, number))
        return -1;
    byte_writer out{buffer};
    out.bytes(device.state->gathered.payload());
    return out.ok() ? static_cast<int>(out.size()) : -1;
}

template <auto Write, auto Read>
constexpr media_device_ops kvdsp_ops{
    .release = slot<kvdsp_dev_release>,
    .open = slot<kvdsp_dev_open>,
    .close = slot<kvdsp_dev_close>,
    .setfmt = slot<kvdsp_dev_setfmt>,
    .getfmt = slot<kvdsp_dev_getfmt>,
    .write = slot<Write>,
    .read = slot<Read>,
    .poll = slot<kvdsp_dev_poll>,
    .skip = slot<kvdsp_dev_skip>,
    .conference = slot<kvdsp_dev_conference>,
};

constexpr media_device_ops kvdsp_frame_ops = kvdsp_ops<kvdsp_dev_write, kvdsp_dev_read>;
constexpr media_device_ops kvdsp_rtpdata_ops = kvdsp_ops<kvdsp_rtpdata_write, kvdsp_rtpdata_read>;
constexpr media_device_ops kvdsp_t38fax_dev_ops = kvdsp_ops<kvdsp_t38fax_write, kvdsp_t38fax_read>;

// Unlike the PCM devices, the DSP lists only the formats that a preference names.
device_info build_device_info(int index)
{
    std::vector<media_fmt> formats;
    for (const kvdsp_codec& codec : kvdsp_voice_codecs())
        formats.push_back(codec.format);
    auto preference = app_getopt(format("codec-preference%d", index));
    if (!preference)
        preference = app_getopt("codec-preference");
    DLOG("codec-preference%d = %s", index, preference ? preference->c_str() : "(null)");
    if (!preference)
        return {device_kind::audio, "kvdsp", formats};

    DLOG("AUDIO_CODEC_PREFERENCE=%s", preference->c_str());
    device_info info{device_kind::audio, "kvdsp"};
    for (const std::string& word : preference_words(*preference)) {
        DLOG("prefer codec: %s", word.c_str());
        if (list_format(info.formats, formats, word))
            DLOG("add codec: %s", word.c_str());
    }
    return info;
}

// A driver that cannot tell its type is known by its major number.
std::optional<std::string> read_dsp_type(int fd, const std::string& path)
{
    uint8_t text[4] = {};
    if (platform::device_request(fd, kvdsp::request_dsp_type, text) == 0)
        return std::string{byte_reader{text}.padded_text(sizeof text)};
    struct stat node {};
    if (::fstat(fd, &node) == 0 && S_ISCHR(node.st_mode))
        return std::to_string(major(node.st_rdev));
    DLOG("%s is not a char device!", path.c_str());
    return std::nullopt;
}

int kvdsp_dev_init(kvdsp_dev& device, const std::string& path)
{
    kvdsp_state& state = *device.state;
    uint32_t flags = 0;
    state.packet_interface =
        platform::device_request_words(state.node.get(), kvdsp::request_interface_flags,
                                       {&flags, 1}) == 0 &&
        (flags & kvdsp::interface_packets);
    const auto type = read_dsp_type(state.node.get(), path);
    if (!type)
        return -1;
    for (const kvdsp::dsp_type& known : kvdsp::known_dsp_types) {
        if (*type == known.code) {
            device.ops = &kvdsp_frame_ops;
            device.hardware_jitter_buffer = known.has_jitter_buffer;
        }
    }
    if (state.packet_interface) {
        DLOG("using new dsp io interface");
        device.ops = &kvdsp_rtpdata_ops;
    }
    if (!device.ops) {
        DLOG("unknown dsp type: %s", type->c_str());
        return -1;
    }
    DLOG("dsp type: %s", type->c_str());
    device.codecs = kvdsp_voice_codecs();
    device.channels = channel_table<kvdsp_channel>{voice_channel_count};
    device.info = build_device_info(state.index);
    return 0;
}

std::shared_ptr<kvdsp_state> create_state(int index, unique_fd node)
{
    auto state = std::make_shared<kvdsp_state>();
    state->index = index;
    state->node = std::move(node);
    state->notice_socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    state->notice_address = platform::unix_address(format("/tmp/.qovui%d", index));
    return state;
}

int integer_option(const char* name, int fallback)
{
    const std::span<const int> value = app_getoptv(name);
    return value.empty() ? fallback : value.front();
}

} // namespace

device_ptr kvdsp_init(int index)
{
    const std::string prefix = app_getopt("kvdsp-device").value_or(kvdsp::default_prefix);
    device_node node =
        index < max_nodes ? open_numbered_node(prefix, index, O_RDWR | O_NONBLOCK) : device_node{};
    if (!node.fd) {
        LOGFAIL();
        return nullptr;
    }
    auto device = std::make_unique<kvdsp_dev>();
    device->state = create_state(index, std::move(node.fd));
    if (kvdsp_dev_init(*device, node.path) < 0) {
        LOGFAIL();
        return nullptr;
    }
    states[static_cast<size_t>(index)] = device->state;
    if (device->hardware_jitter_buffer)
        std::fprintf(stderr, "using hardware jitter buffer\n");
    else
        kvdsp_create_playout(*device->state);
    std::fprintf(stderr, "kvdsp_dev: %s init OK! fd = %d\n", node.path.c_str(),
                 device->state->node.get());
    return adopt_device(std::move(device));
}

device_ptr kvdsp_t38fax_init(int index)
{
    auto device = std::make_unique<kvdsp_dev>();
    if (index < max_nodes)
        device->state = states[static_cast<size_t>(index)].lock();
    if (!device->state)
        return nullptr;
    device->ops = &kvdsp_t38fax_dev_ops;
    device->codecs = kvdsp_t38fax_codecs();
    device->channels = channel_table<kvdsp_channel>{t38_channel_count};
    device->info = {device_kind::data, "kvdsp", {device->codecs.front().format}};
    DLOG("t38_wait_count=%d", integer_option("t38_wait_count", 22));
    DLOG("t38_mute_timeout=%d", integer_option("t38_mute_timeout", 600));
    return adopt_device(std::move(device));
}

kvdsp_dev* as_kvdsp(media_device& device)
{
    const bool is_voice = device.ops == &kvdsp_frame_ops || device.ops == &kvdsp_rtpdata_ops;
    return is_voice ? static_cast<kvdsp_dev*>(&device) : nullptr;
}

} // namespace gw::vox
