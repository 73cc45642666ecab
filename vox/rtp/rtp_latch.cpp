#include "vox/rtp/rtp_latch.h"

#include "common/inet.h"
#include "framework/log.h"

#include <algorithm>
#include <utility>

namespace gw::vox {
namespace {

// The first datagram of each host is logged. A sender that forges addresses could name a new host
// with every datagram, so once the memory is full nobody more is logged until learning reopens.
void refuse(rtp_latch& latch, const char* kind, const sockaddr_in& sender)
{
    latch.refused = true;
    latch.counting = false;
    const uint32_t host = host_of(sender);
    const auto known = latch.logged.begin() + static_cast<std::ptrdiff_t>(latch.logged_count);
    if (latch.logged_count == latch.remembered ||
        std::find(latch.logged.begin(), known, host) != known)
        return;
    latch.logged[latch.logged_count++] = host;
    DLOG("ignored %s from %s: the call hears %s%s", kind, endpoint_text(sender).c_str(),
         endpoint_text(latch.source).c_str(),
         latch.logged_count == latch.remembered ? "; more strangers go unlogged" : "");
}

void lock(rtp_latch& latch)
{
    latch.locked = true;
    DLOG("rtp source: %s", endpoint_text(latch.source).c_str());
}

} // namespace

void rtp_latch_learn(rtp_latch& latch, const std::optional<sockaddr_in>& signalled)
{
    latch = {.signalled = signalled};
}

bool rtp_latch_admit_rtp(rtp_latch& latch, const sockaddr_in& sender)
{
    // A peer that sends from where its SDP says takes the call from whoever was learnt before
    // it, such as the last call's peer still sending to a pooled socket or a host that sprays
    // the port. Nobody can take it from the peer that way without forging its address.
    const bool reclaims = latch.signalled && same_endpoint(sender, *latch.signalled) &&
                          !(latch.locked && same_endpoint(sender, latch.source));
    if (reclaims) {
        latch.source = sender;
        latch.refused = latch.counting = false;
        lock(latch);
        return true;
    }
    if (latch.locked && !same_endpoint(sender, latch.source)) {
        refuse(latch, "rtp", sender);
        return false;
    }
    latch.refused = false;
    latch.counting = !latch.locked;
    if (!latch.locked && !same_endpoint(sender, latch.source)) {
        latch.source = sender;
        latch.run = 0;
    }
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

void rtp_latch_pass(rtp_latch& latch)
{
    latch.refused = latch.counting = false;
}

void rtp_latch_count(rtp_latch& latch, const rtp_header* header)
{
    if (!std::exchange(latch.counting, false))
        return;
    const bool follows =
        latch.run > 0 &&
        (header == nullptr || (header->ssrc == latch.ssrc &&
                               header->sequence == static_cast<uint16_t>(latch.sequence + 1)));
    latch.run = follows ? latch.run + 1 : 1;
    if (header != nullptr) {
        latch.ssrc = header->ssrc;
        latch.sequence = header->sequence;
    }
    if (latch.run >= latch.lock_run)
        lock(latch);
}

} // namespace gw::vox
