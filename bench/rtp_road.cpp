/*
 * Sends numbered RTP packets through a forwarder and measures the delay to the last listener and
 * the processor time per packet. The constructor blocks until a first packet gets through, so
 * rounds start on a working path. In a round, packets go one at a time: the next is sent only when
 * all listeners have the one before, and a lost packet fails the run.
 */
#include "bench/rtp_road.h"

#include "common/bytes.h"

#include <map>

namespace gw::bench {
namespace {

constexpr int packets_in_round = 200;
constexpr auto packet_gap = 200us;

constexpr size_t rtp_header_size = 12;
// Version 2 in the first byte and payload type 8, A-law, in the second.
constexpr uint16_t rtp_version_2_alaw = 0x8008;
constexpr uint32_t samples_in_packet = 160;
constexpr uint8_t alaw_silence = 0xd5;

// Each talker's packets are one unbroken stream, whichever road they take.
std::string next_packet(const udp_peer& talker)
{
    // Kept by the talker's port and outside any road, so a second road for the same talker goes on
    // counting where the first stopped.
    static std::map<uint16_t, uint32_t> sent;
    const uint32_t number = sent[talker.port()]++;
    std::array<uint8_t, rtp_header_size + samples_in_packet> packet;
    byte_writer out{packet};
    out.be16(rtp_version_2_alaw);
    out.be16(static_cast<uint16_t>(number));
    // The timestamp counts samples: packet 3 has 480. The sequence number above wraps after 65535,
    // as its 16 bits demand.
    out.be32(number * samples_in_packet);
    out.be32(talker.port());
    out.le32(number); // so that no two payloads are alike
    out.fill(out.remaining(), alaw_silence);
    return std::string{text_of(packet)};
}

bool receives(udp_peer& listener, std::string_view payload, std::chrono::milliseconds limit)
{
    // The limit holds for each wait, not for all of them together. Packets with another payload,
    // such as late ones, are dropped.
    while (const auto packet = listener.receive(limit)) {
        // Only the payload is compared, so a forwarder may rewrite the header.
        if (packet->ends_with(payload))
            return true;
    }
    return false;
}

} // namespace

rtp_road::rtp_road(const child& forwarder, const udp_peer& talker, const sockaddr_in& entry,
                   std::vector<udp_peer*> listeners)
    : forwarder_{forwarder}, talker_{talker}, entry_{entry}, listeners_{std::move(listeners)}
{
    wait_until([&] { return pass_packet(50ms).has_value(); },
               forwarder.name() + " forwards nothing");
}

std::optional<micros> rtp_road::pass_packet(std::chrono::milliseconds limit)
{
    const std::string packet = next_packet(talker_);
    const std::string_view payload = std::string_view{packet}.substr(rtp_header_size);
    const auto start = stopwatch::now();
    talker_.send(entry_, packet);
    // The last listener is watched first and the clock stopped right after. The others are checked
    // later from what their sockets have queued, which adds nothing to the delay.
    bool arrived = receives(*listeners_.back(), payload, limit);
    const micros delay = stopwatch::now() - start;
    // After one miss the rest are not waited for.
    for (udp_peer* listener : std::span{listeners_}.first(listeners_.size() - 1))
        arrived = arrived && receives(*listener, payload, limit);
    return arrived ? std::optional{delay} : std::nullopt;
}

void rtp_road::measure_round()
{
    const micros before = forwarder_.cpu();
    for (int i = 0; i < packets_in_round; ++i) {
        const auto delay = pass_packet(patience);
        if (!delay)
            fail(forwarder_.name() + " loses a packet");
        delays_.push_back(*delay);
        std::this_thread::sleep_for(packet_gap);
    }
    // One cost for each round, against one delay for each packet: 3000 us over 200 packets are 15
    // us.
    costs_.push_back((forwarder_.cpu() - before) / packets_in_round);
}

} // namespace gw::bench
