// The cores of the scramblings that some peers expect of SIP and RTP. They are for interworking,
// and keep no secret.
//
// The keys and tables belong to the peers, so they are settings of the store without a default.
// A load gives none when its setting is missing or malformed.
#pragma once

#include "common/bytes.h"

#include <array>
#include <optional>
#include <string>

namespace gw::scramble {

// fast: XTEA of 8 cycles, on each block by itself.

inline constexpr char fast_key_setting[] = "FAST_CRYPT_KEY"; // 32 hexadecimal digits
inline constexpr size_t fast_block_size = 8;

using fast_key = std::array<uint32_t, 4>;

std::optional<fast_key> load_fast_key();
// Replaces the key when there are four words.
void set_crypto_key(fast_key& key, std::span<const uint32_t> words);

// The length, or -1 unless it is whole blocks that fit `out`, which may be the data itself.
int fast_encrypt(const fast_key& key, byte_view data, byte_span out, unsigned cycles = 8);
int fast_decrypt(const fast_key& key, byte_view data, byte_span out, unsigned cycles = 8);

// rc4

struct rc4_state {
    uint8_t i = 0;
    uint8_t j = 0;
    std::array<uint8_t, 256> entries;
};

// An empty key acts as one zero byte.
void rc4_setup(rc4_state& state, byte_view key);
void rc4_crypt(rc4_state& state, byte_span data);
// Both steps: every datagram starts the key stream afresh.
void rc4_datagram(std::string_view key, byte_span data);

// et263: shuffles the first `depth` bytes. Each transform is its own inverse.

// Both give 0, or -1 for a depth below the unit. Data shorter than the unit is left alone.
struct et263_ops {
    size_t unit;
    int (*encode)(byte_span data, int depth);
    int (*decode)(byte_span data, int depth);
};

extern const et263_ops convert_16_ops;
extern const et263_ops convert_8_ops;
extern const et263_ops parity_exchange_16_ops;
extern const et263_ops parity_exchange_8_ops;

// Types 1 to 4 in the order above; null for any other.
const et263_ops* et263_transform(int type);

// vos: a header that names an account, then RC4 keyed with that account's password.

struct vos_datagram {
    uint16_t protocol_id;
    uint16_t reserve;
    uint16_t algorithm;
    uint16_t length; // of all that follows this field
    uint8_t id_type;
    std::string_view id;
    byte_view payload; // still enciphered
};

// None when the id or the whole is too long for its length field.
std::optional<byte_vector> vos_crypt_encrypt(std::string_view id, std::string_view password,
                                             byte_view clear);
// None unless the protocol id is right and the lengths agree with the datagram.
std::optional<vos_datagram> vos_parse(byte_view datagram);
byte_vector vos_crypt_decrypt(const vos_datagram& datagram, std::string_view password);

// avs: XOR with a row of a table and with a factor, both named in the first two bytes.

inline constexpr char avs_table_setting[] = "AVS_CRYPT_TABLE"; // 8192 hexadecimal digits
inline constexpr size_t avs_header_size = 4;

struct avs_table {
    std::array<uint8_t, 256 * 16> Secret_Data;
};

struct avs_header {
    uint8_t row; // SCNo
    uint8_t factor;
    uint16_t length; // what the sender says of the whole datagram
};

std::optional<avs_table> load_avs_table();
// None when the whole is too long for its length field.
std::optional<byte_vector> TKPT_Secret(const avs_table& table, uint8_t row, uint8_t factor,
                                       byte_view clear);
// None unless there is a payload and the length agrees. `header` is filled when there is a payload.
std::optional<byte_vector> TKPT_DeSecret(const avs_table& table, byte_view datagram,
                                         avs_header& header);

// n2c: a method id and a length, then every byte through a map.

inline constexpr char n2c_map_setting[] = "N2C_CRYPT_MAP"; // the encode map: 512 hexadecimal digits
inline constexpr size_t n2c_header_size = 4;
// The one method there is, and the map mode that both programs ask for.
inline constexpr uint16_t n2c_map_method = 1;
inline constexpr int n2c_map_mode = 1;

struct n2c_maps {
    std::array<uint8_t, 256> encode;
    std::array<uint8_t, 256> decode;
};

// What to log when there is no such method or map mode.
std::optional<std::string> n2c_refusal(int method, int map_mode);
// The setting must be a permutation.
std::optional<n2c_maps> load_n2c_maps();

// In place, on the first `length` bytes of a buffer with room for the header. The new length, or -1
// for an empty packet and one that does not fit.
int n2c_map_encrypt(const n2c_maps& maps, byte_span buffer, size_t length);
// Leaves the payload at the front and returns its length; -1 and no change when it is not n2c.
int n2c_map_decrypt(const n2c_maps& maps, byte_span packet);

// ecm: swaps the halves of each byte, and XORs a pad.

inline constexpr char ecm_key_setting[] = "ECM_CRYPT_KEY";
inline constexpr char ecm_default_key_setting[] = "ECM_CRYPT_DEFAULT_KEY"; // for SIP alone

using ecm_pad = std::array<uint8_t, 32>;

ecm_pad make_ecm_pad(std::string_view key);
// In place; the length.
int ecm_encrypt(const ecm_pad& pad, byte_span data);
int ecm_decrypt(const ecm_pad& pad, byte_span data);

} // namespace gw::scramble
