// STUN messages (RFC 3489) as flat records, and their coders.
//
// Integers are in host order. What is wrong with a message is printed to standard output.
#pragma once

#include "common/bytes.h"

#include <netinet/in.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace gw {

inline constexpr uint16_t stun_default_port = 3478;
inline constexpr size_t stun_max_message = 2048;

enum class stun_type : uint16_t {
    binding_request = 0x0001,
    binding_response = 0x0101,
    binding_error_response = 0x0111,
    shared_secret_request = 0x0002,
    shared_secret_response = 0x0102,
    shared_secret_error_response = 0x0112,
};

// The flags of CHANGE-REQUEST.
inline constexpr uint32_t stun_change_port = 0x2;
inline constexpr uint32_t stun_change_ip = 0x4;

enum class stun_family : uint8_t { ipv4 = 1, ipv6 = 2 };

using stun_id = std::array<uint8_t, 16>;
using stun_hmac = std::array<uint8_t, 20>;

struct StunMsgHdr {
    stun_type type{};
    uint16_t length = 0; // of the attributes
    stun_id id{};
};

struct StunAddr {
    uint8_t pad = 0;
    stun_family family = stun_family::ipv4;
    uint16_t port = 0;
    uint32_t addr = 0;

    bool operator==(const StunAddr&) const = default;
};

struct StunText {
    std::string value; // with its padding

    size_t sizeValue() const { return value.size(); }
};

struct StunErr {
    uint8_t error_class = 0;
    uint8_t number = 0;
    std::string reason;
};

using StunUnknownList = std::vector<uint16_t>;

struct StunMsg {
    StunMsgHdr header;
    std::optional<StunAddr> mapped_address;
    std::optional<StunAddr> response_address;
    std::optional<uint32_t> change_request;
    std::optional<StunAddr> source_address;
    std::optional<StunAddr> changed_address;
    std::optional<StunText> username;
    std::optional<StunText> password;
    std::optional<stun_hmac> message_integrity;
    std::optional<StunErr> error_code;
    std::optional<StunUnknownList> unknown_attributes;
    std::optional<StunAddr> reflected_from;
};

// Whether a datagram has the header of a STUN message (RFC 3489, 11.1): one of its message types,
// and a length that counts the rest. It prints nothing, since anyone may send anything.
bool stun_has_header(byte_view datagram);

// True when the whole message parsed.
bool stunParseMessage(byte_view bytes, StunMsg& message, bool verbose);

// Returns the encoded length, or 0 when it does not fit. A password adds MESSAGE-INTEGRITY.
size_t stunEncodeMessage(const StunMsg& message, byte_span buffer, const StunText& password,
                         bool verbose);

// A Binding Request. A non-zero `id` replaces the first word of its random identifier.
void stunBuildReqSimple(StunMsg& message, const StunText& username, bool change_port,
                        bool change_ip, uint32_t id);

// The mapped address, when the message is the Binding Response to that request and has one.
std::optional<sockaddr_in> stun_mapped_address(const StunMsg& message, const stun_id& request);

uint32_t stunRand();
stun_id stun_random_id();
uint64_t stunGetSystemTimeSecs();

// Stands where HMAC-SHA1 would: always the text "hmac-not-implemented".
stun_hmac stunHmacStub(byte_view input, std::string_view key);

// Short-term credentials, keyed with STUN_USERNAME_KEY and STUN_PASSWORD_KEY of the store.
void stunCreateUserName(const StunAddr& source, StunText& username);
void stunCreatePassword(const StunText& username, StunText& password);
void stunGetUserNameAndPassword(const StunAddr& source, StunText& username, StunText& password);

// "host" or "host:port", the port from 1024 to 65534. Blocks while the name is looked up.
bool stunParseHostName(std::string_view text, uint32_t& address, uint16_t& port,
                       uint16_t default_port);
// With the port 3478 by default, and 0xFFFF on failure.
bool stunParseServerName(const char* name, StunAddr& address);

// The host's own addresses but loopback. Returns how many were stored.
size_t stunFindLocalInterfaces(std::span<uint32_t> addresses);

void printStunAddress4(uint16_t port, uint32_t address);

// For the coder's own files. Unlike assert, it holds in an optimised build.
void stun_require(bool holds, const char* condition);

} // namespace gw
