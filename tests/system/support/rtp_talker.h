// One end of a call's audio, played by the test: it sends a sound as A-law RTP at a steady pace
// from a socket of its own, and keeps what comes back to that socket.
#pragma once

#include "tests/support/network.h"
#include "tests/system/support/sound.h"

#include <mutex>
#include <thread>

namespace gw::test {

class rtp_talker {
public:
    struct options {
        sockaddr_in local = loopback(0);
        sound voice;                           // repeated in 20 ms packets; silence when empty
        std::chrono::milliseconds pace = 20ms; // between packets, whatever they hold
        uint32_t ssrc = 0x5eed;
        // Where its stream starts; a new stream starts anywhere (RFC 3550 5.1).
        uint16_t first_sequence = 0;
        uint32_t first_timestamp = 0;
    };

    explicit rtp_talker(options chosen);

    // Sends nothing until it is aimed.
    void aim(const sockaddr_in& to);
    // From the next packet on, the stream goes on with this sound.
    void say(sound voice);

    const sockaddr_in& address() const { return socket_.address(); }
    uint16_t port() const { return socket_.port(); }

    // What has come back so far, decoded, and how many datagrams of any kind brought it.
    sound heard() const;
    size_t datagrams_heard() const;
    size_t datagrams_sent() const;

private:
    std::optional<sockaddr_in> target() const;
    int16_t next_sample(size_t position) const;
    void run(const std::stop_token& stop);

    const options options_;
    udp_peer socket_;
    mutable std::mutex mutex_;
    std::optional<sockaddr_in> target_;
    sound voice_;
    sound heard_;
    size_t datagrams_ = 0;
    size_t sent_ = 0;
    std::jthread thread_; // last, so that it ends before the rest goes
};

} // namespace gw::test
