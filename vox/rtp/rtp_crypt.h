// The RTP scramblers that some peers insist on. They are for interworking, and keep no secret.
#pragma once

#include "common/bytes.h"

#include <memory>
#include <optional>

namespace gw::vox {

struct rtp_crypt;
struct rtp_session;

// No scrambler makes a packet longer by more than this.
inline constexpr size_t rtp_crypt_overhead = 8;

// Each step works in place and returns the new length, or -1 for a packet that it refuses. To
// encrypt, the packet is the first `length` bytes of a buffer with room for the overhead.
// An empty slot leaves the packet as it is.
struct rtp_crypt_ops {
    int (*encrypt)(rtp_crypt&, byte_span buffer, size_t length);
    int (*decrypt)(rtp_crypt&, byte_span packet); // RTP and RTCP alike
    int (*encrypt_rtcp)(rtp_crypt&, byte_span buffer, size_t length);
    int (*decrypt_rtcp)(rtp_crypt&, byte_span packet);
    void (*free)(rtp_crypt&);
};

struct rtp_crypt {
    const rtp_crypt_ops* ops;
};

struct rtp_crypt_deleter {
    void operator()(rtp_crypt* crypt) const { crypt->ops->free(*crypt); }
};

using rtp_crypt_ptr = std::unique_ptr<rtp_crypt, rtp_crypt_deleter>;

// The packet's clear length, which is its length when there is no scrambler.
int rtp_crypt_decrypt(rtp_crypt* crypt, byte_span packet);

enum class rtp_crypt_kind { none = 0, fast = 2, et263 = 3, vos2000 = 4, avs = 5, n2c = 6, ecm = 7 };

// The kind that a value of the session attribute "crypt" names.
std::optional<rtp_crypt_kind> rtp_crypt_kind_named(std::string_view name);

// Each gives null, and logs why, when a setting that it needs is missing or wrong.
rtp_crypt_ptr create_fast_crypt();
rtp_crypt_ptr create_et263_crypt();
rtp_crypt_ptr create_vos2000_crypt(uint8_t key);
// Redirects the session's RTP to the peer's `avs_port` (4001 for 0). Never fails.
rtp_crypt_ptr create_avs_crypt(rtp_session& session, uint16_t avs_port);
rtp_crypt_ptr create_n2c_crypt(int method, int map_mode);
rtp_crypt_ptr create_ecm_crypt();

} // namespace gw::vox
