// How fast speech gets through: from one call to another, and from a radio to a call.
#include "bench/caller.h"
#include "bench/gateway.h"
#include "bench/measurements.h"
#include "bench/peers.h"
#include "bench/rtp_road.h"

#include <algorithm>

namespace gw::bench {
namespace {

constexpr int forwarding_rounds = 40;

// With press_shift the last press comes 39 times 500 us, or 19.5 ms, late. Together they cover a
// packet of 20 ms and two polls of 10 ms.
constexpr int presses = 40;
constexpr auto press_limit = 60ms;
constexpr auto silence_after_release = 100ms;
// Each press comes this much later, so that they fall evenly over the gateway's polling and
// packets.
constexpr auto press_shift = 500us;

} // namespace

int measure_forwarding()
{
    const gateway box{"PTT1_GROUP=1\nPTT2_GROUP=1\nPTT3_GROUP=1\nGSM_GROUP=1"};
    caller talker{box.sip_address};
    caller listener{box.sip_address};
    // Both calls must be up before the road is built, as remote_media() reads the address from the
    // talker's 200 OK.
    talker.call();
    listener.call();
    // The floor comes first too: the constructor of rtp_road waits until a packet gets through to
    // the listener.
    talker.take_floor();
    rtp_road ours{*box.vox, talker.media, talker.remote_media(), {&listener.media}};

    rtpengine peer;
    const udp_peer peer_talker{loopback(test::free_port())};
    udp_peer peer_listener{loopback(test::free_port())};
    // join() runs while the arguments are worked out, so rtpengine knows the call before the first
    // packet is sent.
    rtp_road theirs{
        *peer.program, peer_talker, peer.join(peer_talker, peer_listener), {&peer_listener}};

    const udp_peer bare_talker;
    udp_peer bare_listener;
    const bare_relay relay{bare_listener};
    // The same road with next to no work in the middle, which shows how much of the other figures
    // is the system's own cost.
    rtp_road least{relay.program, bare_talker, relay.address, {&bare_listener}};

    for (int round = 0; round < forwarding_rounds; ++round) {
        talker.take_floor(); // a line listens for only 30 s at a time
        // The three take turns in each round, so a change in the machine's load touches all of
        // them.
        for (rtp_road* road : {&ours, &theirs, &least})
            road->measure_round();
    }

    print_heading("One RTP packet forwarded between two calls");
    print_comparison("delay, median", "us", ours.delay().count(), "rtpengine",
                     theirs.delay().count(), 1);
    print_comparison("CPU", "us", ours.cpu().count(), "rtpengine", theirs.cpu().count(), 1);
    std::printf("    a bare poll, receive and send: delay %.1f us, CPU %.1f us\n",
                least.delay().count(), least.cpu().count());
    return EXIT_SUCCESS;
}

int measure_press()
{
    const gateway box;
    caller phone{box.sip_address};
    phone.call();
    std::vector<micros> delays;
    for (int press = 0; press < presses; ++press) {
        // Takes packets until none has come for 100 ms. Speech left over from the last press would
        // otherwise be counted as the answer to this one.
        while (phone.media.receive(silence_after_release)) {
        }
        std::this_thread::sleep_for(press * press_shift);
        // Started before the command is sent, so the message to the board is part of the delay.
        const auto start = stopwatch::now();
        send_all(box.console, "radio1 press\n");
        if (!phone.media.receive(patience))
            fail("the radio's speech does not reach the call");
        delays.push_back(stopwatch::now() - start);
        send_all(box.console, "radio1 release\n");
    }

    print_heading(format("Radio press to first RTP packet, %d times", presses));
    // The limit is held against the longest delay, not the median: a single press of 60 ms or more
    // prints MISSED. The exit status stays a success.
    const micros longest = *std::max_element(delays.begin(), delays.end());
    std::printf("  median %.1f ms, longest %.1f ms, under %d ms: %s\n", median(delays) / 1ms,
                longest / 1ms, static_cast<int>(press_limit.count()),
                longest < press_limit ? "holds" : "MISSED");
    return EXIT_SUCCESS;
}

} // namespace gw::bench
