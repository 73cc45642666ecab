#include "vox/rtp/rtp_latch.h"

#include "common/inet.h"
#include "framework/log.h"
#include "platform/clock.h"

#include <algorithm>
#include <utility>

namespace gw::vox {
namespace {

// Ports are handed on at once only by the port list and the STUN pool, whose ports are few, and
// seldom among random ones: a few dozen are enough.
struct handed_on {
    uint16_t port = 0;
    rtp_latch_source source;
};
std::array<handed_on, 64> handed_on_ports;
size_t oldest_handed_on = 0;

auto find_handed_on(uint16_t port)
{
    return std::find_if(handed_on_ports.begin(), handed_on_ports.end(),
                        [port](const handed_on& entry) { return entry.port == port; });
}

// The first datagram of each host is logged. A sender that forges addresses could name a new host
// with every datagram, so once the memory is full nobody more is logged until learning reopens.
bool first_from(rtp_latch& latch, const sockaddr_in& sender)
{
    const uint32_t host = host_of(sender);
    const auto known = latch.logged.begin() + static_cast<std::ptrdiff_t>(latch.logged_count);
    if (latch.logged_count == latch.remembered ||
        std::find(latch.logged.begin(), known, host) != known)
        return false;
    latch.logged[latch.logged_count++] = host;
    return true;
}

const char* more_go_unlogged(const rtp_latch& latch)
{
    return latch.logged_count == latch.remembered ? "; more strangers go unlogged" : "";
}

void refuse(rtp_latch& latch, const char* kind, const sockaddr_in& sender)
{
    latch.refused = true;
    latch.counting = nullptr;
    if (first_from(latch, sender))
        DLOG("ignored %s from %s: the call hears %s%s", kind, endpoint_text(sender).c_str(),
             endpoint_text(latch.source).c_str(), more_go_unlogged(latch));
}

bool is_last_calls_sender(const rtp_latch& latch, const sockaddr_in& sender)
{
    const bool signalled = latch.signalled && same_endpoint(sender, *latch.signalled);
    return latch.last_call && same_endpoint(sender, latch.last_call->sender) && !signalled;
}

// The last call's stream, if it goes on, is told from a new one by where it carries on from.
// Everything below is in ticks of the 8000 Hz clock that every payload here runs on.
//
// A packet's timestamp lies between where the stream's clock stood when this call began to learn,
// since what waited in the socket before then was thrown away and what waited since lags behind
// the stream by the time it waited (nothing reads the socket before the first floor), and where
// the stream's clock stands now. The former is the highest timestamp heard carried on by the time
// since: a packet read late makes it err early, never late. The latter is our clock plus the
// stream's lead over it, which the promptest packet of that call gave: a reading late by a busy
// loop lowers a lead, never raises it. The slack is for the sender's own unevenness (a packet or
// two of burst), for jitter the promptest packet saw, and for a sender's clock that runs up to 1%
// fast or slow. Its sequence number lies where the stream may have got to in the time since, at
// 5 ms a packet at the quickest, or up to RFC 3550 A.1's misorder behind. A new stream starts at
// a random point of both (RFC 3550 5.1): it falls inside both by chance about once in a million
// calls, for a call that opens a few seconds after the last. A phone that counts its clock by the
// sound it sent carries on from its last call's timestamp, which by then lies behind the window.
constexpr auto clock_slack = 500ms;
constexpr auto quickest_packet = 5ms;
constexpr int64_t drift_per = 100; // 1%

uint32_t ticks_of(std::chrono::nanoseconds time)
{
    return static_cast<uint32_t>(std::chrono::duration_cast<rtp_ticks>(time).count());
}

bool goes_on(const rtp_latch_stream& heard, const rtp_header& header, monotonic_time learnt_at,
             monotonic_time now)
{
    const auto elapsed = now - heard.heard_at;
    const int64_t reach = rtp_max_dropout + elapsed / quickest_packet;
    const auto ahead = static_cast<uint16_t>(header.sequence - heard.sequence);
    const bool in_sequence = reach >= rtp_seq_mod - rtp_max_misorder || ahead <= reach ||
                             ahead >= rtp_seq_mod - rtp_max_misorder;
    const auto until_learnt = learnt_at - heard.heard_at;
    // A window of a quarter of the clock's turn, after months or a day and more unread, tells
    // nothing, and nothing so old is held against the phone.
    const auto span = now - learnt_at + 2 * clock_slack + (elapsed + until_learnt) / drift_per;
    if (span >= rtp_ticks{1LL << 30})
        return false;
    const uint32_t earliest =
        heard.timestamp + ticks_of(until_learnt) - ticks_of(clock_slack + until_learnt / drift_per);
    const uint32_t latest = ticks_of(now.time_since_epoch()) + heard.clock +
                            ticks_of(clock_slack + elapsed / drift_per);
    return in_sequence && header.timestamp - earliest <= latest - earliest;
}

// Whether the packet is the next of the stream `heard`, or one of its late ones.
bool carries_on(const rtp_latch_stream& heard, const rtp_header& header)
{
    const auto ahead = static_cast<uint16_t>(header.sequence - heard.sequence);
    return heard.ssrc == header.ssrc &&
           (ahead < rtp_max_dropout || ahead > rtp_seq_mod - rtp_max_misorder);
}

// A packet that carries on the stream this call hears is this call's: the last call's stream can
// only come as a jump from it, however long the call goes on and wherever its clock started.
bool is_last_calls(const rtp_latch& latch, const sockaddr_in& sender, const rtp_header& header,
                   monotonic_time now)
{
    return is_last_calls_sender(latch, sender) && latch.last_call->stream.ssrc == header.ssrc &&
           !(latch.heard && carries_on(*latch.heard, header)) &&
           goes_on(latch.last_call->stream, header, latch.learnt_at, now);
}

// Keeps up what the call hears of its one source's stream.
void note_heard(rtp_latch& latch, const rtp_header& header, monotonic_time now)
{
    const uint32_t clock = header.timestamp - ticks_of(now.time_since_epoch());
    const rtp_latch_stream latest{.ssrc = header.ssrc,
                                  .sequence = header.sequence,
                                  .timestamp = header.timestamp,
                                  .heard_at = now,
                                  .clock = clock};
    auto& heard = latch.heard;
    // A new SSRC, or a jump that is no stream's going on, is a stream that started over.
    if (!heard || !carries_on(*heard, header)) {
        heard = latest;
        return;
    }
    const auto ahead = static_cast<uint16_t>(header.sequence - heard->sequence);
    const uint32_t lead = timestamp_distance(clock, heard->clock) > 0 ? clock : heard->clock;
    if (ahead > 0 && ahead < rtp_max_dropout)
        heard = latest;
    heard->clock = lead;
}

void lock(rtp_latch& latch, const sockaddr_in& source)
{
    latch.locked = true;
    latch.source = source;
    DLOG("rtp source: %s", endpoint_text(source).c_str());
}

// The sender's run, or a new one in the place of the shortest.
rtp_latch::candidate& run_of(rtp_latch& latch, const sockaddr_in& sender)
{
    rtp_latch::candidate* shortest = &latch.runs.front();
    for (rtp_latch::candidate& run : latch.runs) {
        if (run.run > 0 && same_endpoint(run.sender, sender))
            return run;
        if (run.run < shortest->run)
            shortest = &run;
    }
    *shortest = {.sender = sender};
    return *shortest;
}

} // namespace

void rtp_latch_learn(rtp_latch& latch, const std::optional<sockaddr_in>& signalled)
{
    latch = {.signalled = signalled, .last_call = latch.last_call, .learnt_at = platform::now()};
}

void rtp_latch_hand_on(const rtp_latch& latch, uint16_t port)
{
    if (!latch.locked || !latch.heard || port == 0)
        return;
    auto entry = find_handed_on(port);
    if (entry == handed_on_ports.end()) {
        entry = handed_on_ports.begin() + static_cast<std::ptrdiff_t>(oldest_handed_on);
        oldest_handed_on = (oldest_handed_on + 1) % handed_on_ports.size();
    }
    *entry = {.port = port, .source = {.sender = latch.source, .stream = *latch.heard}};
}

void rtp_latch_take_on(rtp_latch& latch, uint16_t port)
{
    const auto entry = find_handed_on(port);
    latch.last_call.reset();
    if (port != 0 && entry != handed_on_ports.end()) {
        latch.last_call = entry->source;
        *entry = {};
    }
}

bool rtp_latch_admit_rtp(rtp_latch& latch, const sockaddr_in& sender)
{
    if (latch.draining)
        return false;
    // A peer that sends from where its SDP says takes the call from whoever was learnt before
    // it, such as the last call's peer still sending to a pooled socket or a host that sprays
    // the port. Nobody can take it from the peer that way without forging its address.
    const bool reclaims = latch.signalled && same_endpoint(sender, *latch.signalled) &&
                          !(latch.locked && same_endpoint(sender, latch.source));
    latch.refused = false;
    latch.counting = nullptr;
    if (reclaims) {
        lock(latch, sender);
        return true;
    }
    if (latch.locked && !same_endpoint(sender, latch.source)) {
        refuse(latch, "rtp", sender);
        return false;
    }
    if (!latch.locked)
        latch.counting = &run_of(latch, sender);
    return true;
}

bool rtp_latch_admit_rtcp(rtp_latch& latch, const sockaddr_in& sender)
{
    if (latch.locked && host_of(sender) != host_of(latch.source)) {
        refuse(latch, "rtcp", sender);
        return false;
    }
    latch.refused = false;
    return true;
}

bool rtp_latch_may_answer(const rtp_latch& latch, const sockaddr_in& sender)
{
    return latch.counting == nullptr || latch.counting->run > 0 ||
           !is_last_calls_sender(latch, sender);
}

void rtp_latch_pass(rtp_latch& latch)
{
    latch.refused = true;
    latch.counting = nullptr;
}

bool rtp_latch_count(rtp_latch& latch, const rtp_header* header)
{
    rtp_latch::candidate* const run = std::exchange(latch.counting, nullptr);
    // Once locked, only the one source is admitted; its host may be the last call's. A copy, since
    // the run is cleared before the sender is named.
    const sockaddr_in sender = run != nullptr ? run->sender : latch.source;
    const monotonic_time now = platform::now();
    if (header != nullptr && is_last_calls(latch, sender, *header, now)) {
        if (run != nullptr)
            *run = {};
        if (first_from(latch, sender))
            DLOG("ignored rtp from %s: the last call on the port heard it%s",
                 endpoint_text(sender).c_str(), more_go_unlogged(latch));
        return false;
    }
    if (run == nullptr) {
        if (header != nullptr)
            note_heard(latch, *header, now);
        return true;
    }
    const bool follows =
        run->run > 0 &&
        (header == nullptr || (header->ssrc == run->ssrc &&
                               header->sequence == static_cast<uint16_t>(run->sequence + 1)));
    run->run = follows ? run->run + 1 : 1;
    if (header != nullptr) {
        run->ssrc = header->ssrc;
        run->sequence = header->sequence;
    }
    if (run->run >= latch.lock_run) {
        lock(latch, run->sender);
        if (header != nullptr)
            note_heard(latch, *header, now);
    }
    return true;
}

} // namespace gw::vox
