/*
 * Carries RTP both ways between a session and its transport, and keeps the receiver's statistics
 * on the way. An outgoing packet is copied, moved onto the session's clock, stamped, scrambled and
 * handed to the transport. An incoming one is descrambled first, then counted by the latch, then
 * judged by its sequence number, and a result above 0 is a packet to deliver. Raw sessions skip
 * the header work in both directions. An open, a new remote RTP address and learning anew drain
 * the socket before the latch starts over.
 */
#include "vox/rtp/rtp_session.h"

#include "framework/log.h"
#include "framework/sockets.h"

#include <cstdlib>

namespace gw::vox {
namespace {

constexpr size_t max_sdes_text = 256;

// More than a socket holds, so that only a flood ends the discarding early.
constexpr int max_discarded = 4096;

// Cut to 32 bits so that it wraps as RTP timestamps do; 20 ms gives 160.
uint32_t ticks_since(monotonic_time then, monotonic_time now)
{
    return static_cast<uint32_t>(std::chrono::duration_cast<rtp_ticks>(now - then).count());
}

// Starts the sequence counts over at this packet. Jitter and the D figures stay; update_state
// clears those by replacing the whole source when the SSRC changes.
void init_seq(rtp_source& source, uint16_t sequence)
{
    source.max_seq = sequence;
    source.base_seq = sequence - 1U;
    source.bad_seq = rtp_source::no_bad_seq;
    source.cycles = source.received = source.expected_prior = source.received_prior = 0;
}

// RFC 3550 A.1. True when the packet is accepted.
bool update_seq(rtp_source& source, uint16_t sequence)
{
    // The distance ahead in 16 unsigned bits, so a late packet shows up as a large value: 10 after
    // 12 gives 65534.
    const auto udelta = static_cast<uint16_t>(sequence - source.max_seq);
    if (source.probation > 0) {
        const bool in_order = sequence == source.max_seq + 1;
        // With min_sequential at 2, the first packet leaves 1 and the next in order leaves 0; a
        // gap puts it back to 1.
        source.probation = (in_order ? source.probation : rtp_source::min_sequential) - 1;
        source.max_seq = sequence;
        if (source.probation > 0)
            return false;
        init_seq(source, sequence);
    } else if (udelta < rtp_max_dropout) {
        // A number that moves ahead yet is smaller has wrapped: 2 after 65535 is 3 ahead, and
        // cycles gains 65536.
        if (sequence < source.max_seq)
            source.cycles += rtp_seq_mod;
        source.max_seq = sequence;
    } else if (udelta <= rtp_seq_mod - rtp_max_misorder) {
        // A jump is believed when the next packet follows on: the sender has restarted.
        if (sequence != source.bad_seq) {
            // The modulo lets the wait cross the wrap: after a jump to 65535 the number that
            // confirms it is 0.
            source.bad_seq = (sequence + 1U) % rtp_seq_mod;
            return false;
        }
        init_seq(source, sequence);
    }
    // Duplicates are counted here too, and so are packets up to 99 behind, which leave max_seq
    // where it was.
    ++source.received;
    return true;
}

// RFC 3550 A.8.
void update_jitter(rtp_source& source, uint32_t timestamp)
{
    const monotonic_time now = platform::now();
    // update_state calls this before update_seq, so the packet that ends the probation is not
    // measured yet; D is first taken on the one after it.
    if (source.probation == 0) {
        const auto difference = static_cast<int32_t>(ticks_since(source.last_arrival, now) -
                                                     (timestamp - source.previous_timestamp));
        // Widened first, since the magnitude of the lowest int32_t does not fit in 32 signed bits.
        const auto d = static_cast<uint32_t>(std::abs(int64_t{difference}));
        source.max_d = std::max(source.max_d, d);
        source.interval_max_d = std::max(source.interval_max_d, d);
        source.sum_d += d;
        // Moves the mean by a sixteenth of the difference, in the times-16 scale. With d at 160, a
        // jitter of 0 becomes 160, which is 10 ticks, and then 310.
        source.jitter += d - ((source.jitter + 8) >> 4);
    }
    source.last_arrival = now;
    source.previous_timestamp = timestamp;
}

bool update_state(rtp_source& source, const rtp_header& header, size_t length)
{
    if (header.ssrc != source.ssrc) {
        // This also puts probation back to 2, so the packet that brings a new SSRC is not
        // delivered.
        source = {.ssrc = header.ssrc};
        init_seq(source, header.sequence);
        DLOG("new ssrc");
    }
    update_jitter(source, header.timestamp);
    if (!update_seq(source, header.sequence)) {
        DLOG("probation!");
        return false;
    }
    source.octets_received += static_cast<uint32_t>(length);
    return true;
}

int accept_packet(rtp_session& session, byte_span packet)
{
    const std::optional<rtp_packet> parsed = rtp_parse(packet);
    const int version = rtp_version_of(packet);
    // The last byte of the packet counts the padding. A packet that parsed has at least 12 bytes,
    // so front and back exist.
    const size_t padding = parsed && (packet.front() & rtp_padding_bit) != 0 ? packet.back() : 0;
    // Padding longer than the payload would cut into the header.
    if (!parsed || version != rtp_version || padding > parsed->payload.size()) {
        DLOG("invalid packet header! %d/%d", static_cast<int>(packet.size()), version);
        return -EIO;
    }
    // Only the clear header tells whether a sender keeps up a run, and who it is.
    if (!rtp_latch_count(session.transport->latch, &parsed->header))
        return 0;

    // The returned length leaves the padding out, so the bit must go too, or a later reader would
    // take the last payload byte for a count.
    packet.front() &= static_cast<uint8_t>(~rtp_padding_bit);
    const size_t length = packet.size() - padding;
    if (!update_state(session.source, parsed->header, length)) {
        DLOG("update state failed!");
        return 0;
    }
    return static_cast<int>(length);
}

// The first source to send sets the clock; one that follows another is put where the clock is now.
uint32_t on_session_clock(rtp_session& session, const rtp_header& header)
{
    if (header.ssrc == session.ssrc)
        return header.timestamp;
    // An empty caller_source differs from any SSRC, 0 included. With the session's clock at 50000,
    // a source that starts at 8000 gets the offset 42000, and its next 8160 goes out as 50160. The
    // sums wrap at 32 bits, so a source whose timestamps are ahead of the clock works as well.
    if (header.ssrc != session.caller_source) {
        session.caller_source = header.ssrc;
        session.timestamp_offset =
            session.has_sent ? rtp_session_get_current_timestamp(session) - header.timestamp : 0;
    }
    return header.timestamp + session.timestamp_offset;
}

// Rewrites bytes 2 to 11 and leaves marker and payload type in byte 1 alone. The packet must hold
// a whole header, which rtp_send has checked by parsing it. The sequence number is used up even if
// the sending then fails.
void stamp(rtp_session& session, byte_span packet, uint32_t timestamp)
{
    session.has_sent = true;
    session.last_send_time = platform::now();
    session.last_sent_timestamp = timestamp;
    packet[0] |= rtp_version_bits;
    byte_writer out{packet.subspan(2)};
    out.be16(static_cast<uint16_t>(session.sequence++));
    out.be32(timestamp);
    out.be32(session.ssrc);
}

// Scrambles in place, so the buffer needs room beyond `length` for what the scrambler adds.
int scramble_and_send(rtp_session& session, byte_span buffer, size_t length)
{
    if (session.crypt && session.crypt->ops->encrypt != nullptr) {
        const int scrambled = session.crypt->ops->encrypt(*session.crypt, buffer, length);
        if (scrambled < 0) {
            LOGFAIL();
            return -1;
        }
        length = static_cast<size_t>(scrambled);
    }
    return session.transport->ops->send_rtp(*session.transport, buffer.first(length));
}

void on_rtcp_readable(rtp_session& session, rtp_transport&, int)
{
    rtcp_recv(session);
}

// 0 when the socket has no bound address.
uint16_t local_rtp_port(rtp_session& session)
{
    const optional_address bound = bound_address(rtp_session_get_rtp_socket(session));
    return bound ? port_of(*bound) : 0;
}

// What waits in the socket came before learning reopened: from where the peer was, or from the
// last call on the port. It is thrown away without counting toward the source or moving the
// remote, since nothing reads the socket until the call's first floor.
void drop_waiting(rtp_session& session)
{
    rtp_transport& transport = *session.transport;
    const int socket = rtp_session_get_rtp_socket(session);
    std::array<uint8_t, rtp_max_packet> buffer;
    transport.latch.draining = true;
    // A wait of 0 ms just asks whether something is there, so an empty socket ends the loop; a
    // negative socket skips it.
    for (int i = 0; socket >= 0 && i < max_discarded && wait_socket(socket, POLLIN, 0ms) > 0; ++i)
        transport.ops->recv_rtp(transport, buffer);
    // Left set, it would have the peer's new packets thrown away as well.
    transport.latch.draining = false;
}

void learn(rtp_session& session, const optional_address& signalled)
{
    // The drain comes first because the latch's learnt_at marks the time up to which the socket
    // was emptied.
    drop_waiting(session);
    rtp_latch_learn(session.transport->latch, signalled);
}

} // namespace

rtp_session_ptr rtp_session_create(int id)
{
    auto session = std::make_unique<rtp_session>();
    session->id = id;
    session->ssrc = static_cast<uint32_t>(std::rand());
    session->sequence = static_cast<uint16_t>(std::rand());
    // Digits sent before any audio start the clock, at a random point (RFC 3550, 5.1).
    session->last_send_time = platform::now();
    session->last_sent_timestamp = static_cast<uint32_t>(std::rand());
    // The kind of transport is settled here, not at the open, so rtp_transport_init must run
    // earlier if plain UDP is not wanted.
    session->transport = rtp_transport_factory();
    if (!session->transport)
        return nullptr;
    DLOG("session_id=%d ssrc=0x%.08x", id, session->ssrc);
    return session;
}

void rtp_session_destroy(rtp_session_ptr& session)
{
    session.reset();
}

int rtp_session_open(rtp_session& session, uint32_t flags)
{
    if (!session.transport)
        return -EFAULT;
    int result = 0;
    if (session.open_count == 0) {
        CHECKPOINT();
        result = session.transport->ops->open(*session.transport, flags);
        // open_count is still 0 after a failure, so the next open tries the transport again.
        if (result < 0 && result != -EINPROGRESS)
            return result;
        // Follows the open because the port is read from the socket.
        rtp_latch_take_on(session.transport->latch, local_rtp_port(session));
        rtp_session_learn_anew(session);
        rtp_session_poll(session, rtcp_readable, {session, on_rtcp_readable});
    }
    ++session.open_count;
    DLOG("open count: %d", session.open_count);
    // The flags add up: a later rtp_open_raw makes sending and receiving raw for the earlier
    // openers too.
    session.open_flags |= flags;
    return result;
}

int rtp_session_close(rtp_session& session)
{
    if (!session.transport)
        return -EFAULT;
    // Held at 0, since a surplus close that left -1 would make the next open skip the transport.
    session.open_count = std::max(session.open_count - 1, 0);
    if (session.open_count == 0) {
        // Must precede the close, while the socket can still tell its port.
        rtp_latch_hand_on(session.transport->latch, local_rtp_port(session));
        session.transport->ops->close(*session.transport);
        session.crypt.reset();
    }
    DLOG("open count: %d", session.open_count);
    return 0;
}

int rtp_session_poll(rtp_session& session, int events, rtp_callback function)
{
    if (!session.transport)
        return -EFAULT;
    return session.transport->ops->poll(*session.transport, events, function);
}

int rtp_session_set_remote_addr(rtp_session& session, const optional_address& rtp,
                                const optional_address& rtcp)
{
    // A change that fails, or that names an RTCP address alone, does not start the learning over.
    const int result = session.transport->ops->set_remote_addr(*session.transport, rtp, rtcp);
    // Signalling names the peer: whoever sends first from it, or from its NAT, is learnt anew.
    if (result == 0 && rtp)
        learn(session, rtp);
    return result;
}

void rtp_session_learn_anew(rtp_session& session)
{
    if (session.transport)
        learn(session, session.transport->latch.signalled);
}

int rtp_session_get_local_addr(rtp_session& session, sockaddr_in* rtp, sockaddr_in* rtcp)
{
    return session.transport->ops->get_local_addr(*session.transport, rtp, rtcp);
}

int rtp_session_get_rtp_socket(rtp_session& session)
{
    return session.transport->ops->get_rtp_socket(*session.transport);
}

int rtp_session_get_rtcp_socket(rtp_session& session)
{
    return session.transport->ops->get_rtcp_socket(*session.transport);
}

int rtp_session_set_sdes(rtp_session& session, sdes_item item, std::string_view text)
{
    if (item < sdes_item::cname || item > sdes_item::note)
        return -EINVAL;
    // end and priv have no place in the array: cname, 1, goes to index 0 and note, 7, to index 6.
    session.sdes[static_cast<size_t>(item) - 1] = text.substr(0, max_sdes_text);
    return 0;
}

int rtp_set_crypt(rtp_session& session, rtp_crypt_ptr crypt)
{
    session.crypt = std::move(crypt);
    return 0;
}

// Gives -1 when the buffer cannot hold the header. The timestamp is left at 0, and rtp_send takes
// it as it stands because the SSRC is the session's, so the caller has to fill it in from the
// session's clock.
int rtp_header_init(const rtp_session& session, byte_span buffer)
{
    byte_writer out{buffer};
    rtp_write_header({.ssrc = session.ssrc}, out);
    return out.ok() ? static_cast<int>(out.size()) : -1;
}

int rtp_send(rtp_session& session, byte_view packet)
{
    // Checked before the copy, whose array has room for the largest packet and the scrambler's
    // extra bytes.
    if (packet.size() > rtp_max_packet)
        return -EMSGSIZE;
    // The caller gives the same packet to every listener of a group.
    std::array<uint8_t, rtp_max_packet + rtp_crypt_overhead> copy;
    std::copy(packet.begin(), packet.end(), copy.begin());
    if ((session.open_flags & rtp_open_raw) != 0)
        return scramble_and_send(session, copy, packet.size());

    const std::optional<rtp_packet> parsed = rtp_parse(packet);
    if (!parsed)
        return -EINVAL;
    // on_session_clock is evaluated before stamp runs, and so still sees has_sent and the clock as
    // the previous packet left them.
    stamp(session, copy, on_session_clock(session, parsed->header));
    const int sent = scramble_and_send(session, copy, packet.size());
    if (sent > 0) {
        ++session.packets_sent;
        // `parsed` views the caller's clear packet, so neither the header nor the scrambler's
        // bytes are counted.
        session.octets_sent += static_cast<uint32_t>(parsed->payload.size());
    }
    return sent;
}

int rtp_recv(rtp_session& session, byte_span buffer)
{
    rtp_latch& latch = session.transport->latch;
    int length = session.transport->ops->recv_rtp(*session.transport, buffer);
    // The flag is cleared as it is read, so that a real error on the next call is logged.
    if (length <= 0) {
        // A stranger's datagrams were logged once already.
        if (!std::exchange(latch.refused, false))
            DLOG("rtp transport error: %m");
        return length;
    }
    length = rtp_crypt_decrypt(session.crypt.get(), buffer.first(length));
    if (length < 0) {
        LOGFAIL();
        return -1;
    }
    if ((session.open_flags & rtp_open_raw) != 0) {
        // Without this a raw session's sender would build up no run.
        rtp_latch_count(latch, nullptr);
        return length;
    }
    return accept_packet(session, buffer.first(length));
}

// The packets take the usual road, so that the source is known and the next one is delivered.
void rtp_discard_pending(rtp_session& session)
{
    // Unlike drop_waiting, this lets the discarded packets count toward the lock, the probation
    // and the statistics.
    std::array<uint8_t, rtp_max_packet> buffer;
    const int socket = rtp_session_get_rtp_socket(session);
    for (int i = 0; i < max_discarded && wait_socket(socket, POLLIN, 0ms) > 0; ++i)
        rtp_recv(session, buffer);
}

uint32_t rtp_session_get_current_timestamp(const rtp_session& session)
{
    const monotonic_time now = platform::now();
    const uint32_t elapsed = ticks_since(session.last_send_time, now);
    DLOG("d=%d dr=%d timestamp=%d", static_cast<int>((now - session.last_send_time) / 1ms),
         static_cast<int>(elapsed), static_cast<int>(session.last_sent_timestamp));
    // 20 ms after a packet stamped 1000 this gives 1160. Before anything is sent it runs from the
    // random start set in rtp_session_create.
    return session.last_sent_timestamp + elapsed;
}

} // namespace gw::vox
