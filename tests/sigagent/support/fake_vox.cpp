#include "tests/sigagent/support/fake_vox.h"

#include "common/text.h"
#include "platform/root.h"
#include "tests/support/network.h"

namespace gw::test {
namespace {

std::string describe_set(const channel_info& info)
{
    const media_fmt codec = info.format.value_or(media_fmt{});
    std::string text = format("set %s/%d", codec.name.c_str(), codec.payload_type);
    if (info.remote_rtp)
        text +=
            format(" x%d to %s", codec.frames_per_packet, endpoint_text(*info.remote_rtp).c_str());
    return text;
}

bool is_conference(uint8_t type, byte_reader request)
{
    request.le32();
    return vox_message{type} == vox_message::set_channel_mode &&
           channel_mode{request.u8()} == channel_mode::conference;
}

} // namespace

void fake_vox::start()
{
    const sockaddr_un address = platform::unix_address(path_);
    ::unlink(address.sun_path);
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::bind(listener_.get(), as_sockaddr(address), sizeof address) < 0 ||
        ::listen(listener_.get(), SOMAXCONN) < 0)
        std::abort();
}

void fake_vox::stop()
{
    listener_.reset();
    connections_.clear();
}

size_t fake_vox::media_sessions() const
{
    return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                             [](const auto& c) { return c.channel.has_value(); }));
}

const fake_vox::connection* fake_vox::channel_at(uint16_t local_port) const
{
    for (const connection& client : connections_) {
        if (client.fd && client.channel && client.channel->local_rtp &&
            port_of(*client.channel->local_rtp) == local_port)
            return &client;
    }
    return nullptr;
}

std::optional<bool> fake_vox::sends(uint16_t local_port) const
{
    const connection* client = channel_at(local_port);
    return client ? std::optional{client->remote_rtp && client->mode != 0} : std::nullopt;
}

std::optional<std::string> fake_vox::sends_to(uint16_t local_port) const
{
    const connection* client = channel_at(local_port);
    if (!client)
        return std::nullopt;
    return client->remote_rtp ? endpoint_text(*client->remote_rtp) : std::string{};
}

bool fake_vox::serve()
{
    while (unique_fd client{::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK)})
        connections_.push_back({std::move(client)});
    bool any = false;
    for (connection& client : connections_)
        any |= read_requests(client);
    connections_.remove_if([](const connection& client) { return !client.fd; });
    return any;
}

bool fake_vox::read_requests(connection& client)
{
    uint8_t data[1024];
    const ssize_t n = ::read(client.fd.get(), data, sizeof data);
    if (n < 0 && errno == EAGAIN)
        return false;
    if (n <= 0) {
        if (client.channel)
            requests_.emplace_back("end");
        client.fd.reset();
        return true;
    }

    client.input.insert(client.input.end(), data, data + n);
    byte_reader in{client.input};
    const byte_view request = in.bytes(in.le16());
    if (!in.ok())
        return true;
    byte_writer reply{byte_span{data}.subspan(2)};
    answer(client, byte_reader{request}, reply);
    byte_writer{data}.le16(static_cast<uint16_t>(reply.size()));
    ::send(client.fd.get(), data, reply.size() + 2, MSG_NOSIGNAL);
    client.input.clear();
    return true;
}

void fake_vox::answer(connection& client, byte_reader request, byte_writer& reply)
{
    const uint8_t type = request.u8();
    const std::string_view refusal = refuses == vox_message{type} ? "operation failed"
                                     : refuses_conference && is_conference(type, request)
                                         ? "no format"
                                         : "";
    if (!refusal.empty()) {
        reply.u8(0);
        reply.padded_text(refusal, refusal.size() + 1);
        return;
    }
    reply.u8(static_cast<uint8_t>(type + 1));

    channel_info info;
    switch (vox_message{type}) {
    case vox_message::get_info: {
        device_info audio{device_kind::audio, "fake"};
        for (const std::string& name : codecs)
            audio.formats.push_back({.name = name});
        encode_media_gateway_info({"fake", 0, {audio}}, reply);
        break;
    }
    case vox_message::open_channel:
        decode_channel_info(request, info);
        requests_.push_back("open " + host_text(info.remote_rtcp.value_or(sockaddr_in{}).sin_addr));
        info.local_rtp = loopback(next_port_++);
        info.local_rtcp = loopback(next_port_++);
        encode_channel_info(client.channel.emplace(info), reply);
        break;
    case vox_message::set_channel_info:
        reply.le32(request.le32());
        decode_channel_info(request, info);
        requests_.push_back(describe_set(info));
        if (info.remote_rtp)
            client.remote_rtp = info.remote_rtp;
        encode_channel_info(client.channel.value(), reply);
        break;
    case vox_message::set_channel_mode: {
        request.le32();
        const int mode = request.u8();
        requests_.push_back(format("mode %d", mode));
        client.mode = mode;
        break;
    }
    case vox_message::send_event: {
        request.skip(1 + 4 + 2);
        const int payload_type = request.u8();
        requests_.push_back(format("dtmf %d ", payload_type).append(text_of(request.rest())));
        break;
    }
    case vox_message::set_session_attribute: {
        const std::string name{request.text(request.u8())};
        requests_.push_back(("attr " + name + '=').append(request.text(request.u8())));
        break;
    }
    case vox_message::close_channel:
        requests_.emplace_back("close channel");
        break;
    default:
        std::abort();
    }
}

} // namespace gw::test
