// Checking, copying, printing and resolving socket addresses. An address whose family is not
// AF_INET, such as a zeroed one, is invalid.
#pragma once

#include "common/inet.h"

#include <sys/un.h>

namespace gw {
inline namespace framework {

// `length` is what a socket call reported for the address; 0 leaves it unchecked.
bool is_valid_addr(const sockaddr_in& address, socklen_t length = 0);
// 1 or 0; -1 for an invalid address.
int is_multicast_addr(const sockaddr_in& address, socklen_t length = 0);

socklen_t socklen(const sockaddr_in& address);
socklen_t socklen(const sockaddr_un& address);
socklen_t socklen(const sockaddr_storage& address);

// The port in host order; -1 for an invalid address.
int getsockport(const sockaddr_in& address);
int setsockport(sockaddr_in& address, uint16_t port);

// 0 when equal; -1 when the families differ.
int sockcmp(const sockaddr_in& a, const sockaddr_in& b);
int sockcmp(const sockaddr_storage& a, const sockaddr_storage& b);

// The length copied; -1, with nothing copied, for an invalid source or too little room.
int sockcpy(sockaddr_in& destination, const sockaddr_in& source);
int sockcpy(sockaddr_storage& destination, const sockaddr_storage& source);
int sockncpy(sockaddr_in& destination, socklen_t room, const sockaddr_in& source, socklen_t length);

// "10.0.0.1:5060", or "10.0.0.1" for port 0. Empty for an invalid address.
std::string sock_ntop_host(const sockaddr_in& address);
// Reads either form, after at most one blank.
std::optional<sockaddr_in> sock_aton(std::string_view text);

std::optional<std::string> get_hostname();
// The first address of a host, with port 0; the empty name is this host. Blocks while it resolves.
std::optional<sockaddr_in> gethostaddr(std::string_view name);

} // namespace framework
} // namespace gw
