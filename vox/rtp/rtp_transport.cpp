/*
 * Chooses which kind of transport new RTP sessions get, by setting the factory that
 * rtp_session_create calls. Until a choice succeeds the factory makes plain UDP transports. Port
 * forwarding first needs the gateway's outside address, configured or detected, and relay and STUN
 * first set up their session managers for the given number of channels.
 */
#include "vox/rtp/rtp_transport.h"

#include "framework/address.h"
#include "framework/gateway_addr.h"
#include "framework/log.h"
#include "framework/options.h"
#include "platform/syscfg.h"
#include "vox/rtp/transport_kinds.h"

#include <cstdio>

namespace gw::vox {
namespace {

// Any address beyond the gateway: where hop probes go when no echo server answers.
constexpr char probe_target_setting[] = "GATE_PROBE_ADDR";

// A configured address wins and spares the detection. Without a usable probe target, detection is
// still tried with an empty address.
int find_gateway()
{
    if (const auto configured = parse_ipv4(app_getopt("portfwd-gwaddr").value_or(""))) {
        rtppfw_set_gateway(*configured);
        return 0;
    }
    const optional_address target = sock_aton(getsyscfg(probe_target_setting).value_or(""));
    const optional_address detected = detect_gateway_addr(target.value_or(sockaddr_in{}));
    if (!detected) {
        DLOG("the outside address is unknown: see VOX_PORTFWD_GWADDR, %s and %s",
             echo_server_setting, probe_target_setting);
        return -1;
    }
    rtppfw_set_gateway(detected->sin_addr);
    return 0;
}

// `prepared` is the result of a setup that ran while the arguments were evaluated; if it is
// negative, the earlier factory stays in place.
int choose(rtp_transport_ptr (*factory)(), int prepared)
{
    if (prepared < 0)
        return -1;
    rtp_transport_factory = factory;
    return 0;
}

} // namespace

rtp_transport_ptr (*rtp_transport_factory)() = rtpudp_create;

int rtp_transport_init(rtp_transport_type type, int channels)
{
    switch (type) {
    case rtp_transport_type::udp:
        return choose(rtpudp_create, 0);
    case rtp_transport_type::portfwd:
        return choose(rtppfw_create, find_gateway());
    case rtp_transport_type::relay:
        return choose(rtprelay_create, rtprelay_session_manager_init(channels));
    case rtp_transport_type::stun:
        return choose(rtpstun_create, rtpstun_session_manager_init(channels));
    }
    std::fprintf(stderr, "unknown arg: %d\n", static_cast<int>(type));
    return -1;
}

} // namespace gw::vox
