#include "vox/rtp/rtp_latch.h"

#include "common/inet.h"
#include "framework/log.h"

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

bool is_last_calls(const rtp_latch& latch, const sockaddr_in& sender, uint32_t ssrc)
{
    return is_last_calls_sender(latch, sender) && latch.last_call->ssrc == ssrc;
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
    latch = {.signalled = signalled, .last_call = latch.last_call};
}

void rtp_latch_hand_on(const rtp_latch& latch, uint16_t port, uint32_t ssrc)
{
    if (!latch.locked || port == 0)
        return;
    auto entry = find_handed_on(port);
    if (entry == handed_on_ports.end()) {
        entry = handed_on_ports.begin() + static_cast<std::ptrdiff_t>(oldest_handed_on);
        oldest_handed_on = (oldest_handed_on + 1) % handed_on_ports.size();
    }
    *entry = {.port = port, .source = {.sender = latch.source, .ssrc = ssrc}};
}

void rtp_latch_take_on(rtp_latch& latch, uint16_t port)
{
    const auto entry = find_handed_on(port);
    if (port != 0 && entry != handed_on_ports.end())
        latch.last_call = entry->source;
    else
        latch.last_call.reset();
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
    // Once locked, only the one source is admitted; its host may be the last call's.
    const sockaddr_in& sender = run != nullptr ? run->sender : latch.source;
    if (header != nullptr && is_last_calls(latch, sender, header->ssrc)) {
        if (run != nullptr)
            *run = {};
        if (first_from(latch, sender))
            DLOG("ignored rtp from %s: the last call on the port heard it%s",
                 endpoint_text(sender).c_str(), more_go_unlogged(latch));
        return false;
    }
    if (run == nullptr)
        return true;
    const bool follows =
        run->run > 0 &&
        (header == nullptr || (header->ssrc == run->ssrc &&
                               header->sequence == static_cast<uint16_t>(run->sequence + 1)));
    run->run = follows ? run->run + 1 : 1;
    if (header != nullptr) {
        run->ssrc = header->ssrc;
        run->sequence = header->sequence;
    }
    if (run->run >= latch.lock_run)
        lock(latch, run->sender);
    return true;
}

} // namespace gw::vox
