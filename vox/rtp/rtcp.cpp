#include "vox/rtp/rtp_session.h"

#include "framework/log.h"

namespace gw::vox {
namespace {

enum class rtcp_type : uint8_t { sr = 200, rr = 201, sdes = 202, bye = 203, app = 204 };

constexpr size_t max_compound = 2048;
constexpr size_t min_compound = 8;
constexpr size_t header_size = 4;
constexpr size_t sender_info_size = 20;
constexpr size_t report_block_size = 24;
constexpr uint8_t count_bits = 0x1f;
constexpr uint32_t lost_bits = 0xffffff;
constexpr std::chrono::seconds ntp_to_unix{2208988800};

struct rtcp_packet {
    uint8_t first; // version, padding and count
    rtcp_type type;
    uint16_t length; // in words, less one
    byte_view body;  // begins with the sender's SSRC

    size_t count() const { return first & count_bits; }
};

rtcp_packet read_packet(byte_reader& in)
{
    rtcp_packet packet{in.u8(), rtcp_type{in.u8()}, in.be16()};
    packet.body = in.bytes(4 * size_t{packet.length});
    return packet;
}

// Calls `visit` for each item of the first chunk. False when one runs past the packet.
template <typename Visit>
bool each_sdes_item(byte_reader in, Visit visit)
{
    while (in.remaining() > 0) {
        const sdes_item item{in.u8()};
        if (item == sdes_item::end)
            break;
        const std::string_view text = in.text(in.u8());
        if (in.ok())
            visit(item, text);
    }
    return in.ok();
}

bool is_whole(const rtcp_packet& packet)
{
    byte_reader in{packet.body};
    in.skip(sizeof(uint32_t));
    switch (packet.type) {
    case rtcp_type::sr:
        in.skip(sender_info_size);
        [[fallthrough]];
    case rtcp_type::rr:
        in.skip(packet.count() * report_block_size);
        return in.ok();
    case rtcp_type::sdes:
        return packet.count() == 0 || each_sdes_item(in, [](sdes_item, std::string_view) {});
    default:
        return true;
    }
}

bool is_valid_compound(byte_view compound)
{
    if (compound.size() < min_compound || rtp_version_of(compound) != rtp_version)
        return false;
    for (byte_reader in{compound}; in.remaining() > 0;) {
        if (!is_whole(read_packet(in)) || !in.ok())
            return false;
    }
    return true;
}

void take_packet(rtp_source& source, const rtcp_packet& packet, byte_view bytes)
{
    byte_reader in{packet.body};
    if (in.be32() != source.ssrc || !in.ok())
        return;
    if (packet.type == rtcp_type::sr) {
        in.skip(2); // the middle 32 bits of the NTP time stand for it
        source.last_sr_timestamp = in.be32();
        source.last_sr_arrival = platform::now();
        DLOG("update last sr time for ssrc#%.08x", source.ssrc);
    }
    rtcp_print_packet("Received RTCP Packet", bytes);
}

// The header, then what `write_body` writes, padded to a whole word.
template <typename WriteBody>
void write_packet(byte_writer& out, rtcp_type type, uint8_t count, WriteBody write_body)
{
    out.u8(rtp_version_bits | count);
    out.u8(static_cast<uint8_t>(type));
    byte_writer length_field{out.reserve(2)};
    const size_t start = out.size();
    write_body();
    out.fill((4 - out.size() % 4) % 4);
    length_field.be16(static_cast<uint16_t>((out.size() - start) / 4));
}

void write_ntp_time(byte_writer& out)
{
    const auto time = platform::wall_now().time_since_epoch() + ntp_to_unix;
    const auto microseconds = static_cast<uint32_t>((time % 1s).count());
    out.be32(static_cast<uint32_t>(time / 1s));
    out.be32(microseconds * 4352 - (microseconds * 1825 >> 5)); // about 2^32 / 10^6 each
}

// In 1/65536 s, with 16 microseconds taken for one unit.
uint32_t delay_since_last_sr(const rtp_source& source)
{
    if (!source.last_sr_arrival)
        return 0;
    const auto now = platform::now().time_since_epoch();
    const auto then = source.last_sr_arrival->time_since_epoch();
    return static_cast<uint32_t>((now / 1s - then / 1s) * 65536 +
                                 ((now % 1s - then % 1s).count() >> 4));
}

uint32_t ticks_to_ms(uint32_t ticks)
{
    return static_cast<uint32_t>(rtp_ticks{ticks} / 1ms);
}

// RFC 3550 A.3. Begins the next interval.
void write_report_block(rtp_source& source, byte_writer& out, rtp_stats* stats)
{
    const uint32_t extended_max = source.cycles + source.max_seq;
    const uint32_t expected = extended_max - source.base_seq + 1;
    const uint32_t expected_interval = expected - source.expected_prior;
    const uint32_t received_interval = source.received - source.received_prior;
    const int64_t lost_interval = int64_t{expected_interval} - received_interval;
    source.expected_prior = expected;
    source.received_prior = source.received;
    source.expected_total += expected_interval;
    source.received_total += received_interval;

    const auto fraction =
        static_cast<uint32_t>(lost_interval > 0 ? lost_interval * 256 / expected_interval : 0);
    out.be32(source.ssrc);
    out.be32(fraction << 24 | ((expected - source.received) & lost_bits));
    out.be32(extended_max);
    out.be32(source.jitter >> 4);
    out.be32(source.last_sr_timestamp);
    out.be32(delay_since_last_sr(source));

    if (stats == nullptr)
        return;
    *stats = {.expected_total = source.expected_total,
              .received_total = source.received_total,
              .expected_interval = expected_interval,
              .received_interval = received_interval,
              .mean_d_ms = ticks_to_ms(source.sum_d / std::max(source.received_total, 1U)),
              .max_d_ms = ticks_to_ms(source.max_d),
              .interval_max_d_ms = ticks_to_ms(source.interval_max_d),
              .octets_received = source.octets_received};
    source.interval_max_d = 0;
}

void write_sender_report(rtp_session& session, byte_writer& out, rtp_stats* stats)
{
    const bool has_source = session.source.probation == 0;
    write_packet(out, rtcp_type::sr, has_source ? 1 : 0, [&] {
        out.be32(session.ssrc);
        write_ntp_time(out);
        out.be32(rtp_session_get_current_timestamp(session));
        out.be32(session.packets_sent);
        out.be32(session.octets_sent);
        if (has_source)
            write_report_block(session.source, out, stats);
    });
}

void write_source_description(const rtp_session& session, byte_writer& out)
{
    write_packet(out, rtcp_type::sdes, 1, [&] {
        out.be32(session.ssrc);
        for (size_t i = 0; i < session.sdes.size(); ++i) {
            const std::string_view text = std::string_view{session.sdes[i]}.substr(0, UINT8_MAX);
            if (text.empty())
                continue;
            out.u8(static_cast<uint8_t>(i + 1));
            out.u8(static_cast<uint8_t>(text.size()));
            out.text(text);
        }
        out.u8(static_cast<uint8_t>(sdes_item::end));
    });
}

void print_words(byte_reader& in, std::initializer_list<const char*> labels)
{
    for (const char* label : labels)
        dprint(0, "\t\t%s: %u\n", label, in.be32());
}

void print_report_blocks(byte_reader& in, size_t count, const char* heading)
{
    for (; count > 0 && in.remaining() >= report_block_size; --count) {
        if (heading != nullptr)
            dprint(0, "%s", heading);
        rtcp_print_rr(in.bytes(report_block_size));
    }
}

void print_sdes_item(sdes_item item, std::string_view text)
{
    static constexpr const char* labels[] = {"canonical name", "name", "email", "phone",
                                             "location",       "tool", "note",  "private"};
    const char* label =
        item <= sdes_item::priv ? labels[static_cast<size_t>(item) - 1] : "!!unkown";
    dprint(0, "\t\t%s: \"%.*s\"\n", label, static_cast<int>(text.size()), text.data());
}

} // namespace

int rtcp_send(rtp_session& session, rtp_stats* stats)
{
    std::array<uint8_t, max_compound> buffer;
    byte_writer out{buffer};
    write_sender_report(session, out, stats);
    write_source_description(session, out);
    rtcp_print_packet("Send RTCP packet:", out.written());

    int length = static_cast<int>(out.size());
    if (session.crypt && session.crypt->ops->encrypt_rtcp != nullptr)
        length = session.crypt->ops->encrypt_rtcp(*session.crypt, buffer, out.size());
    if (length < 0) {
        LOGFAIL();
        return -1;
    }
    return session.transport->ops->send_rtcp(*session.transport, byte_view{buffer}.first(length));
}

int rtcp_recv(rtp_session& session)
{
    std::array<uint8_t, max_compound> buffer;
    int length = session.transport->ops->recv_rtcp(*session.transport, buffer);
    if (length < 0 || std::exchange(session.transport->latch.refused, false))
        return length;
    length = rtp_crypt_decrypt(session.crypt.get(), byte_span{buffer}.first(length));
    if (length < 0) {
        LOGFAIL();
        return -1;
    }

    const byte_view compound = byte_view{buffer}.first(length);
    if (!is_valid_compound(compound))
        return -EIO;
    for (byte_reader in{compound}; in.remaining() > 0;) {
        const byte_view rest = compound.subspan(in.position());
        const rtcp_packet packet = read_packet(in);
        take_packet(session.source, packet, rest.first(header_size + packet.body.size()));
    }
    return length;
}

void rtcp_print_rr(byte_view block)
{
    byte_reader in{block};
    print_words(in, {"ssrc"});
    const uint32_t loss = in.be32();
    dprint(0, "\t\tfraction: %u\n", loss >> 24);
    dprint(0, "\t\tlost: %d\n", static_cast<int>(loss & lost_bits));
    print_words(in, {"last seq", "jitter", "last sr", "delay lasr sr"});
}

void rtcp_print_packet(const char* title, byte_view bytes)
{
    byte_reader whole{bytes};
    const rtcp_packet packet = read_packet(whole);
    dprint(0, "%s\n", title);
    dprint(0, "\tversion: %u\n", packet.first >> 6U);
    dprint(0, "\tpadding: %u\n", packet.first & rtp_padding_bit);
    dprint(0, "\tcount: %u\n", packet.first & count_bits);
    dprint(0, "\tlength: %u\n", packet.length);

    byte_reader in{packet.body};
    switch (packet.type) {
    case rtcp_type::sr:
        dprint(0, "\tSender Report:\n");
        print_words(
            in, {"ssrc", "ntp_sec", "ntp_frac", "rtp timestamp", "packets sent", "octets sent"});
        print_report_blocks(in, packet.count(), "\tReceiver Statitics\n");
        break;
    case rtcp_type::rr:
        dprint(0, "\tReceiver Report:\n");
        print_words(in, {"ssrc"});
        print_report_blocks(in, packet.count(), nullptr);
        break;
    case rtcp_type::sdes:
        dprint(0, "\tSource Description:\n");
        print_words(in, {"ssrc"});
        each_sdes_item(in, print_sdes_item);
        break;
    case rtcp_type::bye:
        dprint(0, "\tByte\n");
        break;
    case rtcp_type::app:
        dprint(0, "\tApp\n");
        break;
    default:
        dprint(0, "\t!!Unkown: %d\n", static_cast<int>(packet.type));
    }
}

} // namespace gw::vox
