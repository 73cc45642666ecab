#include "sigagent/line/voxcli.h"

#include "common/inet.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/root.h"
#include "sigagent/runtime/log.h"

#include <netinet/tcp.h>

namespace gw::sigagent {
namespace {

constexpr uint16_t default_tcp_port = 6221;
constexpr size_t max_request = 256;
constexpr size_t max_reply = 1024;

unique_fd vox_tcp_connect(std::string_view text)
{
    const auto address = parse_dotted_endpoint(text, default_tcp_port);
    if (!address)
        return {};
    unique_fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!sock) {
        LOG("socket create error:%m");
        return {};
    }
    // A request is two sends, and the second must not wait for the first one's acknowledgement.
    const int on = 1;
    ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(sock.get(), as_sockaddr(*address), sizeof *address) < 0) {
        LOG("connect error:%m");
        return {};
    }
    return sock;
}

unique_fd vox_unix_connect(std::string_view path, std::string_view local_path)
{
    unique_fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!sock) {
        LOG("socket create error:%m");
        return {};
    }
    if (!local_path.empty()) {
        const sockaddr_un local = platform::unix_address(local_path);
        ::unlink(local.sun_path);
        if (::bind(sock.get(), as_sockaddr(local), sizeof local) < 0) {
            LOG("socket bind error:%m");
            return {};
        }
    }
    const sockaddr_un address = platform::unix_address(path);
    if (::connect(sock.get(), as_sockaddr(address), sizeof address) < 0)
        return {};
    return sock;
}

// Two sends in one system call, so that vox does not wake for the first alone. The socket blocks
// and the agent catches no signal, so a send is never cut short.
bool send_both(int fd, byte_view first, byte_view second)
{
    iovec parts[] = {{const_cast<uint8_t*>(first.data()), first.size()},
                     {const_cast<uint8_t*>(second.data()), second.size()}};
    mmsghdr sends[] = {{.msg_hdr = {.msg_iov = &parts[0], .msg_iovlen = 1}},
                       {.msg_hdr = {.msg_iov = &parts[1], .msg_iovlen = 1}}};
    return ::sendmmsg(fd, sends, std::size(sends), MSG_NOSIGNAL) == std::ssize(sends);
}

// A reply is hardly ever there as soon as its request has gone, so waiting for it comes first.
bool wait_for_input(int fd)
{
    pollfd entry{.fd = fd, .events = POLLIN};
    return platform::poll({&entry, 1}, platform::forever) != 0;
}

bool receive_all(int fd, byte_span buffer)
{
    while (!buffer.empty()) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        pollfd entry{.fd = fd, .events = POLLIN};
        if (n > 0)
            buffer = buffer.subspan(static_cast<size_t>(n));
        else if (n == 0 || errno != EAGAIN || platform::poll({&entry, 1}, platform::forever) == 0)
            return false;
    }
    return true;
}

// One request, and then its reply.
class exchange {
public:
    explicit exchange(vox_message type) : type_{static_cast<uint8_t>(type)} { request.u8(type_); }

    // The reply after its type byte; none unless it is the reply to this request.
    std::optional<byte_reader> run(const unique_fd& connection)
    {
        const int fd = connection.get();
        const bool sent = request.ok() && voxcli_send_packet(fd, request.written()) >= 0;
        const int size = sent ? voxcli_recv_packet(fd, reply_) : -1;
        if (size < 1) {
            LOG_FAILED();
            return std::nullopt;
        }
        byte_reader reply{byte_view{reply_}.first(static_cast<size_t>(size))};
        if (const uint8_t type = reply.u8(); type != type_ + 1) {
            LOG("reply type %d: %s", type,
                std::string{reply.padded_text(reply.remaining())}.c_str());
            return std::nullopt;
        }
        return reply;
    }

    int run_for_ack(const unique_fd& connection) { return run(connection) ? 0 : -1; }

private:
    uint8_t type_;
    uint8_t request_[max_request];
    uint8_t reply_[max_reply];

public:
    byte_writer request{request_};
};

void voxcli_release(voxcli& client)
{
    client = {.ops = client.ops};
}

int voxcli_getopt(voxcli&)
{
    return -1;
}

int voxcli_setopt(voxcli&)
{
    return -1;
}

int voxcli_query(voxcli&)
{
    return 0;
}

const media_gateway_info* voxcli_getinfo(voxcli& client)
{
    return &client.info;
}

voxcli_session* voxcli_get_session_info(voxcli& client, int slot)
{
    const auto index = static_cast<size_t>(slot);
    voxcli_session* session = index < max_vox_sessions ? client.sessions[index].get() : nullptr;
    if (!session)
        LOG_FAILED();
    return session;
}

int voxcli_create_session(voxcli& client, int tag)
{
    const auto free_slot = std::find(client.sessions.begin(), client.sessions.end(), nullptr);
    unique_fd connection =
        free_slot == client.sessions.end() ? unique_fd{} : vox_connect(client.addr);
    if (!connection)
        return -1;
    voxcli_session& session = *(*free_slot = std::make_unique<voxcli_session>());
    session.slot = static_cast<int>(free_slot - client.sessions.begin());
    session.tag = tag;
    session.fd = std::move(connection);
    return session.slot;
}

int voxcli_close_session(voxcli& client, int slot)
{
    if (!voxcli_get_session_info(client, slot))
        return -1;
    client.sessions[static_cast<size_t>(slot)].reset();
    return 0;
}

channel_info* find_channel(voxcli_session* session, int32_t id)
{
    if (!session)
        return nullptr;
    const auto found = std::find_if(session->table.begin(), session->table.end(),
                                    [&](const auto& info) { return info.channel_id == id; });
    return found == session->table.end() ? nullptr : &*found;
}

int voxcli_open_channel(voxcli& client, int slot, const channel_info& info)
{
    voxcli_session* session = voxcli_get_session_info(client, slot);
    exchange open{vox_message::open_channel};
    if (!session || session->table.size() == max_session_channels ||
        encode_channel_info(info, open.request) < 0)
        return -1;
    auto reply = open.run(session->fd);
    channel_info opened;
    if (!reply || decode_channel_info(*reply, opened) < 0)
        return -1;
    return session->table.emplace_back(std::move(opened)).channel_id;
}

int voxcli_close_channel(voxcli& client, int slot, int32_t id)
{
    voxcli_session* session = voxcli_get_session_info(client, slot);
    const channel_info* channel = find_channel(session, id);
    exchange close{vox_message::close_channel};
    close.request.le32(static_cast<uint32_t>(id));
    if (!channel || !close.run(session->fd))
        return -1;
    session->table.erase(session->table.begin() + (channel - session->table.data()));
    return 0;
}

const channel_info* voxcli_get_channel_info(voxcli& client, int slot, int32_t id)
{
    return find_channel(voxcli_get_session_info(client, slot), id);
}

int voxcli_set_channel_info(voxcli& client, int slot, int32_t id, const channel_info& info)
{
    voxcli_session* session = voxcli_get_session_info(client, slot);
    channel_info* channel = find_channel(session, id);
    exchange set{vox_message::set_channel_info};
    set.request.le32(static_cast<uint32_t>(id));
    if (!channel || encode_channel_info(info, set.request) < 0)
        return -1;
    auto reply = set.run(session->fd);
    if (!reply)
        return -1;
    reply->le32(); // the id, which the record repeats
    channel_info updated;
    if (decode_channel_info(*reply, updated) < 0)
        return -1;
    *channel = std::move(updated);
    return 0;
}

int voxcli_set_channel_enable(voxcli& client, int slot, int32_t id, channel_mode mode)
{
    const voxcli_session* session = voxcli_get_session_info(client, slot);
    exchange enable{vox_message::set_channel_mode};
    enable.request.le32(static_cast<uint32_t>(id));
    enable.request.u8(static_cast<uint8_t>(mode));
    return session ? enable.run_for_ack(session->fd) : -1;
}

// Data that does not fit the request fails it, so the narrowed lengths here never go out cut.
int voxcli_send_event(voxcli& client, const voxcli_event& event)
{
    const voxcli_session* session = voxcli_get_session_info(client, event.slot);
    exchange send{vox_message::send_event};
    send.request.u8(event.type);
    send.request.le32(static_cast<uint32_t>(event.channel_id));
    send.request.le16(static_cast<uint16_t>(event.data.size()));
    send.request.bytes(event.data);
    return session ? send.run_for_ack(session->fd) : -1;
}

int voxcli_set_session_attr(voxcli& client, int slot, std::string_view name, std::string_view value)
{
    const voxcli_session* session = voxcli_get_session_info(client, slot);
    exchange set{vox_message::set_session_attribute};
    for (const std::string_view text : {name, value}) {
        set.request.u8(static_cast<uint8_t>(text.size()));
        set.request.text(text);
    }
    return session ? set.run_for_ack(session->fd) : -1;
}

constexpr voxcli_ops client_ops{
    .release = voxcli_release,
    .getopt = voxcli_getopt,
    .setopt = voxcli_setopt,
    .query = voxcli_query,
    .getinfo = voxcli_getinfo,
    .create_session = voxcli_create_session,
    .close_session = voxcli_close_session,
    .get_session_info = voxcli_get_session_info,
    .open_channel = voxcli_open_channel,
    .close_channel = voxcli_close_channel,
    .get_channel_info = voxcli_get_channel_info,
    .set_channel_info = voxcli_set_channel_info,
    .set_channel_enable = voxcli_set_channel_enable,
    .send_event = voxcli_send_event,
    .set_session_attr = voxcli_set_session_attr,
};

} // namespace

std::unique_ptr<voxcli> create_voxcli(std::string_view address)
{
    auto client = std::make_unique<voxcli>();
    client->ops = &client_ops;
    if (voxcli_init(*client, address) < 0) {
        LOG_FAILED();
        return nullptr;
    }
    return client;
}

int voxcli_init(voxcli& client, std::string_view address)
{
    unique_fd connection = vox_connect(address);
    exchange ask{vox_message::get_info};
    auto reply = connection ? ask.run(connection) : std::nullopt;
    if (!reply || decode_media_gateway_info(*reply, client.info) < 0)
        return -1;
    client.fd = std::move(connection);
    client.addr = address;

    LOG("gateway %s has %zu devices", client.info.name.c_str(), client.info.devices.size());
    for (const device_info& device : client.info.devices) {
        for (const media_fmt& format : device.formats)
            LOG("%s device %s: %s", device_kind_name(device.kind), device.name.c_str(),
                format.name.c_str());
    }
    return 0;
}

unique_fd vox_connect(std::string_view address, std::string_view local_path)
{
    constexpr std::string_view unix_prefix = "unix:";
    constexpr std::string_view tcp_prefix = "tcp:";
    if (address.starts_with(unix_prefix))
        return vox_unix_connect(address.substr(unix_prefix.size()), local_path);
    if (address.starts_with(tcp_prefix))
        return vox_tcp_connect(address.substr(tcp_prefix.size()));
    return contains(address, "/") ? vox_unix_connect(address, local_path)
                                  : vox_tcp_connect(address);
}

int voxcli_send_packet(int fd, byte_view payload)
{
    uint8_t length[2];
    byte_writer{length}.le16(static_cast<uint16_t>(payload.size()));
    if (!send_both(fd, length, payload))
        return FAIL_WITH("Error:%m");
    return static_cast<int>(payload.size());
}

int voxcli_recv_packet(int fd, byte_span buffer)
{
    uint8_t length[2];
    if (!wait_for_input(fd) || !receive_all(fd, length))
        return -1;
    const size_t size = byte_reader{length}.le16();
    const size_t kept = std::min(size, buffer.size());
    byte_vector excess(size - kept);
    if (!receive_all(fd, buffer.first(kept)) || !receive_all(fd, excess))
        return -1;
    return static_cast<int>(kept);
}

} // namespace gw::sigagent
