// Which one source a call hears. The remote is learnt from the packets only until one sender has
// kept up a short run in sequence; after that nobody else is read, followed or answered, so a
// datagram from any host that can reach our port neither takes the call's audio nor joins it.
#pragma once

#include "platform/clock.h"
#include "vox/rtp/rtp_packet.h"

#include <netinet/in.h>

#include <array>
#include <optional>

namespace gw::vox {

// What a call heard of its one source's stream, enough to tell whether a later packet with the
// same SSRC carries on from it.
struct rtp_latch_stream {
    uint32_t ssrc = 0;
    uint16_t sequence = 0;  // the highest heard
    uint32_t timestamp = 0; // that packet's
    monotonic_time heard_at;
    // The stream's clock less ours, in ticks: the most by which a packet's timestamp led its
    // arrival. The packet that waited least sets it, however late the others were read.
    uint32_t clock = 0;
};

// A source as the lock knows it: where it sends from, and what it sent.
struct rtp_latch_source {
    sockaddr_in sender{};
    rtp_latch_stream stream;
};

struct rtp_latch {
    // One more than RFC 3550 asks before a source is heard: the peer is held within three packet
    // times, while a stray packet or two, such as the late RTP of the last call, holds nothing.
    static constexpr uint32_t lock_run = 3;
    // A stranger can spray addresses, so only the first few are logged, each once.
    static constexpr size_t remembered = 8;

    // Each sender keeps a run of its own, so that a stranger who sends between the peer's packets
    // cannot keep the peer from being learnt.
    static constexpr size_t candidates = 4;

    struct candidate {
        sockaddr_in sender{};
        uint32_t run = 0; // its packets in sequence so far; 0 for a free place
        uint32_t ssrc = 0;
        uint16_t sequence = 0;
    };

    std::optional<sockaddr_in> signalled; // where signalling says the peer's RTP comes from
    bool locked = false;
    sockaddr_in source{}; // once locked, the one source
    std::array<candidate, candidates> runs{};
    candidate* counting = nullptr;         // whose datagram was just read, while learning
    bool refused = false;                  // the datagram just read was dropped
    std::optional<rtp_latch_stream> heard; // of the one source, once locked
    // The port list and the STUN pool hand a port on to the next call at once, while the last
    // call's peer may still be sending there. The next call does not hear the stream that the
    // last one was locked on, if it goes on, unless signalling names its address. A stream that
    // starts elsewhere is a new one, even from that address with that SSRC: some phones keep
    // their SSRC from call to call (RFC 3550 5.1 has each stream start at a random point).
    std::optional<rtp_latch_source> last_call;
    monotonic_time learnt_at; // what the socket held before then was thrown away
    bool draining = false;    // what came before learning reopened is thrown away

    std::array<uint32_t, remembered> logged{}; // hosts already named in the log
    size_t logged_count = 0;
};

// Learns anew: the signalled remote changed, or new sockets were opened.
void rtp_latch_learn(rtp_latch& latch, const std::optional<sockaddr_in>& signalled);

// As a call on the local `port` ends: remembers what it was locked on, and what it heard of it.
void rtp_latch_hand_on(const rtp_latch& latch, uint16_t port);
// As a call opens on the local `port`: takes on what the last call there was locked on. The port
// forgets it, so that a call refused by mistake costs that call only.
void rtp_latch_take_on(rtp_latch& latch, uint16_t port);

// Whether an RTP datagram from `sender` is read. While learning it is, and it begins or goes on
// with the run of its sender. The signalled address itself is the one source from its first
// packet, even when another was learnt before it.
bool rtp_latch_admit_rtp(rtp_latch& latch, const sockaddr_in& sender);
// Whether the RTP datagram just admitted from `sender` may be followed and answered. While
// learning, the last call's source is read but not answered until a packet from it with another
// SSRC has been counted: the next call's audio must not go to a host that has left.
bool rtp_latch_may_answer(const rtp_latch& latch, const sockaddr_in& sender);
// Once locked, RTCP is taken from the host of the one source only; its port may be any.
bool rtp_latch_admit_rtcp(rtp_latch& latch, const sockaddr_in& sender);
// A datagram that is read but is no one's media, such as a STUN server's answer: it is dropped,
// without a line.
void rtp_latch_pass(rtp_latch& latch);

// The descrambled header of the RTP packet just admitted, or null for a raw datagram, which
// always goes on with the run. False when the packet is the last call's and is dropped.
bool rtp_latch_count(rtp_latch& latch, const rtp_header* header);

} // namespace gw::vox
