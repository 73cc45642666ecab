// vox's neighbours as a test plays them: portwarden on a unit's socket, sigagent on a gateway's,
// and the far end of a call. They serve vox in this process and as a process of its own.
#pragma once

#include "common/voxproto.h"
#include "tests/support/hex.h"
#include "tests/support/network.h"

#include <functional>

namespace gw::test {

// A connection that carries messages behind their 16-bit length.
class vox_link {
public:
    // `let_vox_run` is called after each write, for a vox that lives in this thread.
    explicit vox_link(const std::string& path, std::function<void()> let_vox_run = {});

    bool connected() const { return static_cast<bool>(socket_); }
    void close();

    void send_raw(byte_view bytes);
    void send(byte_view payload);
    // Unit commands.
    void say(std::initializer_list<std::string> commands);

    // Empty when the connection has ended.
    byte_vector receive();
    byte_vector request(byte_view payload);
    // "ok" for the reply that belongs to the request, or else the text of the error.
    std::string outcome(byte_view payload);

    std::optional<media_gateway_info> get_info();
    std::optional<channel_info> open_channel(const channel_info& info);
    std::string set_attribute(std::string_view name, std::string_view value);
    std::string send_digits(int32_t channel_id, uint8_t payload_type, std::string_view digits);

private:
    byte_vector read_exactly(size_t count);

    unique_fd socket_;
    std::function<void()> let_vox_run_;
};

byte_vector encode_request(byte_view head, const channel_info& info);

struct rtp_fields {
    int payload_type = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x5eed;
    byte_vector payload;
};

byte_vector build_rtp(const rtp_fields& fields);
// For a packet with a plain 12-byte header of version 2; anything else has payload type -1.
rtp_fields parse_rtp(byte_view packet);

// `size` bytes that count up from `first`.
byte_vector counting(size_t size, uint8_t first = 0);

// The other party of a call.
class far_end {
public:
    // Opens a channel toward this end, as sigagent does. False when vox refuses.
    bool connect(vox_link& line, int32_t channel_id = 1, int32_t rtp_session_id = 1,
                 int mode = channel_sends | channel_receives);

    // Sequence numbers count up by themselves, and each timestamp is `samples` beyond the last.
    // vox never plays the first packet of a source.
    void send(int payload_type, byte_view payload, uint32_t samples = 160);
    // What has arrived by now.
    std::vector<rtp_fields> take();

    udp_peer socket;
    sockaddr_in gateway{};

private:
    rtp_fields next_;
};

} // namespace gw::test
