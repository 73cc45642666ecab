// One RTP/RTCP endpoint (RFC 3550): stamps what it sends, and checks and counts what it receives.
//
// Results are a count or 0, or else negative: a negated errno where there is one.
#pragma once

#include "platform/clock.h"
#include "vox/rtp/rtp_crypt.h"
#include "vox/rtp/rtp_packet.h"
#include "vox/rtp/rtp_transport.h"

#include <array>
#include <optional>

namespace gw::vox {

enum class sdes_item : uint8_t { end = 0, cname, name, email, phone, loc, tool, note, priv };

// What the receiver knows of the one source that it hears. The names are those of RFC 3550 A.1.
struct rtp_source {
    static constexpr uint32_t no_bad_seq = 65537;
    static constexpr uint32_t min_sequential = 2;

    uint32_t ssrc = 0;
    uint16_t max_seq = 0;
    uint32_t cycles = 0;
    uint32_t base_seq = 0;
    uint32_t bad_seq = no_bad_seq;
    uint32_t probation = min_sequential;
    uint32_t received = 0;
    uint32_t expected_prior = 0;
    uint32_t received_prior = 0;

    monotonic_time last_arrival;
    uint32_t previous_timestamp = 0;
    uint32_t jitter = 0; // in ticks, times 16
    // D is the difference in transit time of two packets in a row, in ticks.
    uint32_t max_d = 0;
    uint32_t interval_max_d = 0;
    uint32_t sum_d = 0;

    uint32_t expected_total = 0;
    uint32_t received_total = 0;
    uint32_t octets_received = 0;

    uint32_t last_sr_timestamp = 0;
    std::optional<monotonic_time> last_sr_arrival;
};

struct rtp_stats {
    uint32_t expected_total = 0;
    uint32_t received_total = 0;
    uint32_t expected_interval = 0;
    uint32_t received_interval = 0;
    uint32_t mean_d_ms = 0;
    uint32_t max_d_ms = 0;
    uint32_t interval_max_d_ms = 0;
    uint32_t octets_received = 0;
};

struct rtp_session {
    uint32_t open_flags = 0; // of every open so far
    int id = 0;
    int open_count = 0;
    uint32_t ssrc = 0;
    uint32_t sequence = 0;
    std::array<std::string, 7> sdes; // cname to note
    uint32_t packets_sent = 0;
    uint32_t octets_sent = 0;
    monotonic_time last_send_time;
    uint32_t last_sent_timestamp = 0;
    // What the session sends runs on one clock (RFC 3550, 5.1), and its own digits are stamped
    // from it. A caller's source keeps the spacing of its timestamps, moved by an offset that is
    // chosen when that source first follows something else.
    bool has_sent = false;
    std::optional<uint32_t> caller_source;
    uint32_t timestamp_offset = 0;
    rtp_source source;
    rtp_transport_ptr transport;
    rtp_crypt_ptr crypt;
};

// Letting go of it closes the sockets and drops their callbacks.
using rtp_session_ptr = std::unique_ptr<rtp_session>;

rtp_session_ptr rtp_session_create(int id);
void rtp_session_destroy(rtp_session_ptr& session);

// Opens are counted: the first opens the transport with its rtp_open_* flags, and the last close
// closes it and drops the callbacks and the scrambler. -EINPROGRESS counts as open.
int rtp_session_open(rtp_session& session, uint32_t flags);
int rtp_session_close(rtp_session& session);

// Sets the callback of each of the events (rtp_readable, ...); an empty one clears them.
int rtp_session_poll(rtp_session& session, int events, rtp_callback function);

int rtp_session_set_remote_addr(rtp_session& session, const optional_address& rtp,
                                const optional_address& rtcp);
// Learns the peer's source again, as from where signalling last named it: a peer behind a NAT may
// come back from a silence, such as a hold, on another of its ports. This, a new remote RTP
// address and an open throw away the RTP that waits in the socket, which counts for nobody.
void rtp_session_learn_anew(rtp_session& session);
// The addresses to announce to the peer. Plain UDP must know a remote address first.
int rtp_session_get_local_addr(rtp_session& session, sockaddr_in* rtp, sockaddr_in* rtcp);
int rtp_session_get_rtp_socket(rtp_session& session);
int rtp_session_get_rtcp_socket(rtp_session& session);

int rtp_session_set_sdes(rtp_session& session, sdes_item item, std::string_view text);

// Null removes the scrambler.
int rtp_set_crypt(rtp_session& session, rtp_crypt_ptr crypt);

// Writes a header that has only the version and the session's SSRC, and returns its size.
int rtp_header_init(const rtp_session& session, byte_span buffer);

// Sends a copy with the session's sequence number and SSRC, scrambled if need be. Marker and
// payload type are the caller's, and so is the timestamp, on the session's clock: a packet with the
// session's SSRC is already on it, and the packets of another source (the SSRC in the caller's
// header) are moved onto it together.
int rtp_send(rtp_session& session, byte_view packet);

// One clear packet without its padding. 0 for a packet that is not to be delivered, such as the
// first of a new source.
int rtp_recv(rtp_session& session, byte_span buffer);

// Throws away the RTP that is waiting in the socket.
void rtp_discard_pending(rtp_session& session);

// The last timestamp sent, moved on by the time since.
uint32_t rtp_session_get_current_timestamp(const rtp_session& session);

// A sender report and a source description. `stats` is filled when there is a valid source.
int rtcp_send(rtp_session& session, rtp_stats* stats = nullptr);
int rtcp_recv(rtp_session& session);

void rtcp_print_rr(byte_view block);
void rtcp_print_packet(const char* title, byte_view packet);

} // namespace gw::vox
