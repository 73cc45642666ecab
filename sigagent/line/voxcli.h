// A line's client of its media gateway. Each request blocks until its reply has come.
#pragma once

#include "common/voxproto.h"
#include "platform/unique_fd.h"
#include "sigagent/runtime/kobject.h"

#include <array>

namespace gw::sigagent {

struct voxcli;

inline constexpr size_t max_vox_sessions = 16;
inline constexpr size_t max_session_channels = 16;

// One connection. The gateway frees its channels when it closes.
struct voxcli_session : kobject {
    static constexpr char type[] = "voxcli_session";
    voxcli_session() : kobject{type, nullptr} {}

    int slot = 0;
    int tag = 0;
    unique_fd fd;
    std::vector<channel_info> table; // as the gateway last described them, in the order opened
};

struct voxcli_event {
    uint8_t type;
    int slot;
    int32_t channel_id;
    byte_view data;
};

struct voxcli_ops {
    void (*release)(voxcli&);
    int (*getopt)(voxcli&);
    int (*setopt)(voxcli&);
    int (*query)(voxcli&);
    const media_gateway_info* (*getinfo)(voxcli&);
    int (*create_session)(voxcli&, int tag);
    int (*close_session)(voxcli&, int slot);
    voxcli_session* (*get_session_info)(voxcli&, int slot);
    int (*open_channel)(voxcli&, int slot, const channel_info&);
    int (*close_channel)(voxcli&, int slot, int32_t id);
    const channel_info* (*get_channel_info)(voxcli&, int slot, int32_t id);
    int (*set_channel_info)(voxcli&, int slot, int32_t id, const channel_info&);
    int (*set_channel_enable)(voxcli&, int slot, int32_t id, channel_mode);
    int (*send_event)(voxcli&, const voxcli_event&);
    int (*set_session_attr)(voxcli&, int slot, std::string_view name, std::string_view value);
};

struct voxcli {
    const voxcli_ops* ops = nullptr;
    unique_fd fd; // asked once for `info`, then only kept open
    std::string addr;
    media_gateway_info info;
    std::array<std::unique_ptr<voxcli_session>, max_vox_sessions> sessions;
};

// Null when the gateway does not answer, or has nothing to offer yet.
std::unique_ptr<voxcli> create_voxcli(std::string_view address);
int voxcli_init(voxcli& client, std::string_view address);

// "unix:PATH", "tcp:ADDRESS", a path with a '/', or a dotted address with an optional port.
// A unix socket is first bound to `local_path` when one is given.
unique_fd vox_connect(std::string_view address, std::string_view local_path = {});
int voxcli_send_packet(int fd, byte_view payload);
// The length of the payload, which is cut to the buffer; or -1.
int voxcli_recv_packet(int fd, byte_span buffer);

} // namespace gw::sigagent
