// Finding a free pair of local ports: one for RTP, and the next for RTCP.
#include "vox/rtp/transport_kinds.h"

#include "common/text.h"
#include "framework/log.h"
#include "framework/options.h"

#include <cstdlib>

namespace gw::vox {
namespace {

constexpr int random_port_tries = 10;
constexpr int lowest_random_port = 5000;
constexpr int highest_rtp_port = 65534;

struct port_range {
    int first;
    int last;
};

// "10000-10004,12000": the items up to the first that is no number.
std::vector<port_range> parse_port_list(std::string text)
{
    for (const char separator : {' ', '\t', ';', ':'})
        std::replace(text.begin(), text.end(), separator, ',');
    std::vector<port_range> ranges;
    for (const std::string_view item : split(text, ',')) {
        if (item.empty())
            continue;
        if (!is_digit(item.front()))
            break;
        const int first = leading_int(item, 0);
        const size_t dash = item.find('-');
        const int last = dash == item.npos ? first : leading_int(item.substr(dash + 1), 0);
        ranges.push_back({first, std::min(std::max(first, last), highest_rtp_port)});
    }
    return ranges;
}

// Without SO_REUSEADDR, under which two calls would share a port and get each other's audio.
int bind_port(unique_fd& socket, int port)
{
    socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        LOGFAIL();
        return -errno;
    }
    const sockaddr_in address = make_address(INADDR_ANY, static_cast<uint16_t>(port));
    return port != 0 && bind(socket.get(), as_sockaddr(address), sizeof address) == 0 ? 0 : -EBUSY;
}

// The port, or -EBUSY when another may be tried.
int bind_pair(unique_fd& rtp, unique_fd& rtcp, int port)
{
    int result = bind_port(rtp, port);
    if (result == 0)
        result = bind_port(rtcp, port + 1);
    if (result == 0)
        return port;
    rtp.reset();
    rtcp.reset();
    return result;
}

} // namespace

int rtpudp_bind_random(unique_fd& rtp, unique_fd& rtcp)
{
    for (int tries = 0; tries < random_port_tries; ++tries) {
        int port = std::rand() & 0xfffe;
        if (port < lowest_random_port)
            port += lowest_random_port;
        if (const int result = bind_pair(rtp, rtcp, port); result != -EBUSY)
            return result;
    }
    LOGFAIL();
    return -EBUSY;
}

int rtpudp_bind_configured(unique_fd& rtp, unique_fd& rtcp)
{
    const std::string list = app_getopt("rtp-port").value_or("");
    if (list.empty())
        return rtpudp_bind_random(rtp, rtcp);
    DLOG("rtp-port=%s\n", list.c_str());
    const std::vector<port_range> ranges = parse_port_list(list);
    if (!ranges.empty() && ranges.front().first == 0)
        return rtpudp_bind_random(rtp, rtcp);

    for (const port_range& range : ranges) {
        for (int port = range.first; port <= range.last; port += 2) {
            DLOG("rtp port: %d\n", port);
            if (const int result = bind_pair(rtp, rtcp, port); result != -EBUSY)
                return result;
        }
    }
    return -EBUSY;
}

} // namespace gw::vox
