// The addresses of a STUN server and of this host.
#include "common/stun.h"

#include "common/inet.h"
#include "common/text.h"
#include "platform/unique_fd.h"

#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

namespace gw {
namespace {

constexpr size_t max_host_text = 512;
constexpr int lowest_port = 1024;
constexpr int highest_port = 65534;
constexpr uint16_t no_port = 0xffff;
constexpr size_t interface_list_bytes = 3200;

} // namespace

bool stunParseHostName(std::string_view text, uint32_t& address, uint16_t& port,
                       uint16_t default_port)
{
    text = text.substr(0, max_host_text);
    const size_t colon = text.find(':');
    const std::string_view digits = colon == text.npos ? "" : text.substr(colon + 1);
    const bool has_port = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
    const int32_t number = has_port ? leading_int(digits) : default_port;
    if (number < lowest_port || number > highest_port)
        return false;

    const hostent* const host = gethostbyname(std::string{text.substr(0, colon)}.c_str());
    if (host == nullptr) {
        std::fprintf(stderr, "error was %d\n", errno);
        return false;
    }
    address = byte_reader{bytes_of({host->h_addr_list[0], sizeof(in_addr)})}.be32();
    port = static_cast<uint16_t>(number);
    return true;
}

bool stunParseServerName(const char* name, StunAddr& address)
{
    stun_require(name != nullptr, "name");
    if (stunParseHostName(name, address.addr, address.port, stun_default_port))
        return true;
    address.port = no_port;
    return false;
}

size_t stunFindLocalInterfaces(std::span<uint32_t> addresses)
{
    const unique_fd scratch{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    std::array<ifreq, interface_list_bytes / sizeof(ifreq)> entries{};
    ifconf list{.ifc_len = sizeof entries, .ifc_ifcu = {.ifcu_req = entries.data()}};
    if (ioctl(scratch.get(), SIOCGIFCONF, &list) < 0)
        return 0;

    size_t count = 0;
    for (ifreq& entry : std::span{entries}.first(list.ifc_len / sizeof(ifreq))) {
        if (count == addresses.size() || ioctl(scratch.get(), SIOCGIFADDR, &entry) < 0)
            break;
        sockaddr_in address;
        std::memcpy(&address, &entry.ifr_addr, sizeof address);
        if (!is_loopback(address.sin_addr))
            addresses[count++] = host_of(address);
    }
    return count;
}

} // namespace gw
