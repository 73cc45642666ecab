/*
 * Plays a sound as a steady RTP stream from a background thread and collects the decoded answers.
 * The thread alone uses the RTP state and does the sending and receiving, while the test's calls
 * exchange the target, the voice and the results with it under one mutex. Sending begins with the
 * first packet due after aim().
 */
#include "tests/system/support/rtp_talker.h"

#include "common/bytes.h"
#include "tests/vox/support/vox_clients.h"

namespace gw::test {
namespace {

constexpr int alaw_payload_type = 8;
constexpr size_t packet_samples = 160;

} // namespace

rtp_talker::rtp_talker(options chosen)
    : options_{std::move(chosen)}, socket_{options_.local}, voice_{options_.voice},
      thread_{[this](const std::stop_token& stop) { run(stop); }}
{}

void rtp_talker::aim(const sockaddr_in& to)
{
    const std::lock_guard lock{mutex_};
    target_ = to;
}

void rtp_talker::say(sound voice)
{
    const std::lock_guard lock{mutex_};
    voice_ = std::move(voice);
}

// The position runs on over the whole stream and wraps at the sound's length: with 400 samples,
// position 410 plays sample 10. A sound set by say() is therefore entered at the current position,
// not at its start.
int16_t rtp_talker::next_sample(size_t position) const
{
    const std::lock_guard lock{mutex_};
    return voice_.empty() ? 0 : voice_[position % voice_.size()];
}

std::optional<sockaddr_in> rtp_talker::target() const
{
    const std::lock_guard lock{mutex_};
    return target_;
}

sound rtp_talker::heard() const
{
    const std::lock_guard lock{mutex_};
    return heard_;
}

size_t rtp_talker::datagrams_heard() const
{
    const std::lock_guard lock{mutex_};
    return datagrams_;
}

size_t rtp_talker::datagrams_sent() const
{
    const std::lock_guard lock{mutex_};
    return sent_;
}

void rtp_talker::run(const std::stop_token& stop)
{
    rtp_fields next{.payload_type = alaw_payload_type,
                    .sequence = options_.first_sequence,
                    .timestamp = options_.first_timestamp,
                    .ssrc = options_.ssrc};
    size_t position = 0;
    // tick advances by the pace and not from the current time, so a late packet does not delay
    // those after it.
    for (auto tick = std::chrono::steady_clock::now(); !stop.stop_requested();
         tick += options_.pace) {
        if (const std::optional<sockaddr_in> to = target()) {
            sound frame(packet_samples);
            for (int16_t& sample : frame)
                sample = next_sample(position++);
            next.payload = g711_encode(law::alaw, frame);
            socket_.send(*to, text_of(build_rtp(next)));
            {
                const std::lock_guard lock{mutex_};
                ++sent_;
            }
            // The sequence number is 16 bits wide and wraps from 65535 to 0.
            ++next.sequence;
            next.timestamp += packet_samples;
        }
        // Whatever comes back waits in the socket until the next packet is due.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            tick + options_.pace - std::chrono::steady_clock::now());
        // When the thread runs late the wait would be negative, so it is raised to zero.
        for (auto datagram = socket_.receive(std::max(wait, 0ms)); datagram;
             datagram = socket_.receive()) {
            const rtp_fields packet = parse_rtp(bytes_of(*datagram));
            const std::lock_guard lock{mutex_};
            // Every datagram is counted, but just A-law payloads add to the sound.
            ++datagrams_;
            if (packet.payload_type == alaw_payload_type) {
                const sound samples = g711_decode(law::alaw, packet.payload);
                heard_.insert(heard_.end(), samples.begin(), samples.end());
            }
        }
    }
}

} // namespace gw::test
