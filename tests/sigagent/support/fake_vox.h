// One media gateway inside the test's own thread, which writes down what it is asked.
#pragma once

#include "common/voxproto.h"
#include "platform/unique_fd.h"

#include <list>
#include <optional>

namespace gw::test {

class fake_vox {
public:
    explicit fake_vox(std::string path) : path_{std::move(path)} { start(); }

    void start();
    // As if the process died.
    void stop();

    std::vector<std::string> codecs{"ulaw", "alaw", "g729a", "gsm"};
    // Requests of this type get the error reply.
    std::optional<vox_message> refuses;
    // As the gateway does for a channel without a device of its own.
    bool refuses_conference = false;

    // The requests since the last call, as "open 127.0.0.1", "attr crypt=N2C", "mode 1",
    // "set ulaw/0 x20 to 127.0.0.1:4000" (name, payload type, frames a packet), "set rfc2833/101",
    // "dtmf 101 5", "close channel", and "end" for a connection that had a channel.
    std::vector<std::string> take_requests() { return std::exchange(requests_, {}); }

    // Connections on which a channel was opened.
    size_t media_sessions() const;
    // Whether the channel of this local RTP port sends: it knows the far end's address, and the
    // last mode that it was given is not 0 (the gateway's channels start switched on). Null when no
    // such channel is open.
    std::optional<bool> sends(uint16_t local_port) const;
    // Where the channel of this local RTP port sends, "address:port"; empty before it is aimed.
    // Null when no such channel is open.
    std::optional<std::string> sends_to(uint16_t local_port) const;

    // Accepts, reads and answers what is there; true when there was something.
    bool serve();

private:
    struct connection {
        unique_fd fd;
        byte_vector input;
        std::optional<channel_info> channel;
        std::optional<sockaddr_in> remote_rtp;
        int mode = 1;
    };

    const connection* channel_at(uint16_t local_port) const;
    bool read_requests(connection& client);
    void answer(connection& client, byte_reader request, byte_writer& reply);

    std::string path_;
    unique_fd listener_;
    std::list<connection> connections_;
    std::vector<std::string> requests_;
    uint16_t next_port_ = 6000;
};

} // namespace gw::test
