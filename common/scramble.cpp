#include "common/scramble.h"

#include "common/md5.h"
#include "common/text.h"
#include "platform/syscfg.h"

#include <bit>
#include <numeric>

namespace gw::scramble {
namespace {

constexpr uint32_t xtea_delta = 0x9e3779b9;

constexpr uint16_t vos_protocol_id = 0x4b53;
constexpr uint16_t vos_algorithm_rc4 = 1;
constexpr size_t vos_fixed_size = 8; // up to and with the length field

constexpr size_t avs_row_size = 16;

constexpr size_t n2c_min_packet = 9;

// True when the setting has exactly as many bytes as `out`.
bool load_hex_setting(std::string_view setting, byte_span out)
{
    const auto bytes = from_hex(trim(getsyscfg(setting).value_or("")));
    if (!bytes || bytes->size() != out.size())
        return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

uint32_t xtea_mix(uint32_t half)
{
    return ((half << 4) ^ (half >> 5)) + half;
}

void xtea_encipher(uint32_t& v0, uint32_t& v1, const fast_key& key, unsigned cycles)
{
    for (uint32_t sum = 0; cycles > 0; --cycles) {
        v0 += xtea_mix(v1) ^ (sum + key[sum & 3]);
        sum += xtea_delta;
        v1 += xtea_mix(v0) ^ (sum + key[sum >> 11 & 3]);
    }
}

void xtea_decipher(uint32_t& v0, uint32_t& v1, const fast_key& key, unsigned cycles)
{
    for (uint32_t sum = xtea_delta * cycles; cycles > 0; --cycles) {
        v1 -= xtea_mix(v0) ^ (sum + key[sum >> 11 & 3]);
        sum -= xtea_delta;
        v0 -= xtea_mix(v1) ^ (sum + key[sum & 3]);
    }
}

int each_block(decltype(xtea_encipher) step, const fast_key& key, byte_view data, byte_span out,
               unsigned cycles)
{
    if (data.size() % fast_block_size != 0 || out.size() < data.size())
        return -1;
    byte_writer writer{out};
    for (byte_reader in{data}; in.remaining() > 0;) {
        uint32_t v0 = in.be32();
        uint32_t v1 = in.be32();
        step(v0, v1, key, cycles);
        writer.be32(v0);
        writer.be32(v1);
    }
    return static_cast<int>(data.size());
}

template <size_t Width>
void reverse_pieces(byte_span data)
{
    for (; data.size() >= 2 * Width; data = data.subspan(Width, data.size() - 2 * Width))
        std::swap_ranges(data.begin(), data.begin() + Width, data.end() - Width);
}

template <size_t Width>
void swap_neighbours(byte_span data)
{
    for (; !data.empty(); data = data.subspan(2 * Width))
        reverse_pieces<Width>(data.first(2 * Width));
}

template <size_t Unit, void (*Shuffle)(byte_span)>
int et263_apply(byte_span data, int depth)
{
    if (depth < static_cast<int>(Unit))
        return -1;
    Shuffle(data.first(std::min(data.size(), static_cast<size_t>(depth)) / Unit * Unit));
    return 0;
}

template <size_t Unit, void (*Shuffle)(byte_span)>
constexpr et263_ops et263_of{Unit, et263_apply<Unit, Shuffle>, et263_apply<Unit, Shuffle>};

// Scrambles or unscrambles all but the row and the factor.
void avs_apply(const avs_table& table, byte_span datagram)
{
    const byte_view row = byte_view{table.Secret_Data}.subspan(datagram[0] * avs_row_size);
    for (size_t i = 2; i < datagram.size(); ++i)
        datagram[i] ^= static_cast<uint8_t>(row[(i - 2) % avs_row_size] ^ datagram[1]);
}

} // namespace

std::optional<fast_key> load_fast_key()
{
    std::array<uint8_t, sizeof(fast_key)> bytes;
    if (!load_hex_setting(fast_key_setting, bytes))
        return std::nullopt;
    byte_reader in{bytes};
    return fast_key{in.le32(), in.le32(), in.le32(), in.le32()};
}

void set_crypto_key(fast_key& key, std::span<const uint32_t> words)
{
    if (words.size() == key.size())
        std::copy(words.begin(), words.end(), key.begin());
}

int fast_encrypt(const fast_key& key, byte_view data, byte_span out, unsigned cycles)
{
    return each_block(xtea_encipher, key, data, out, cycles);
}

int fast_decrypt(const fast_key& key, byte_view data, byte_span out, unsigned cycles)
{
    return each_block(xtea_decipher, key, data, out, cycles);
}

void rc4_setup(rc4_state& state, byte_view key)
{
    state.i = state.j = 0;
    std::iota(state.entries.begin(), state.entries.end(), uint8_t{0});
    uint8_t j = 0;
    for (size_t i = 0; i < state.entries.size(); ++i) {
        j = static_cast<uint8_t>(j + state.entries[i] + (key.empty() ? 0 : key[i % key.size()]));
        std::swap(state.entries[i], state.entries[j]);
    }
}

void rc4_crypt(rc4_state& state, byte_span data)
{
    auto& [i, j, entries] = state;
    for (uint8_t& byte : data) {
        j += entries[++i];
        std::swap(entries[i], entries[j]);
        byte ^= entries[static_cast<uint8_t>(entries[i] + entries[j])];
    }
}

void rc4_datagram(std::string_view key, byte_span data)
{
    rc4_state state;
    rc4_setup(state, bytes_of(key));
    rc4_crypt(state, data);
}

const et263_ops convert_16_ops = et263_of<4, reverse_pieces<2>>;
const et263_ops convert_8_ops = et263_of<2, reverse_pieces<1>>;
const et263_ops parity_exchange_16_ops = et263_of<4, swap_neighbours<2>>;
const et263_ops parity_exchange_8_ops = et263_of<2, swap_neighbours<1>>;

const et263_ops* et263_transform(int type)
{
    static constexpr const et263_ops* transforms[] = {
        &convert_16_ops, &convert_8_ops, &parity_exchange_16_ops, &parity_exchange_8_ops};
    return type >= 1 && type <= 4 ? transforms[type - 1] : nullptr;
}

std::optional<byte_vector> vos_crypt_encrypt(std::string_view id, std::string_view password,
                                             byte_view clear)
{
    const size_t length = 2 + id.size() + clear.size();
    if (id.size() > UINT8_MAX || length > UINT16_MAX)
        return std::nullopt;

    byte_vector datagram(vos_fixed_size + length);
    byte_writer out{datagram};
    out.be16(vos_protocol_id);
    out.be16(0);
    out.be16(vos_algorithm_rc4);
    out.be16(static_cast<uint16_t>(length));
    out.u8(0);
    out.u8(static_cast<uint8_t>(id.size()));
    out.text(id);
    out.bytes(clear);
    rc4_datagram(password, byte_span{datagram}.last(clear.size()));
    return datagram;
}

std::optional<vos_datagram> vos_parse(byte_view datagram)
{
    byte_reader in{datagram};
    const vos_datagram parsed{in.be16(), in.be16(),        in.be16(), in.be16(),
                              in.u8(),   in.text(in.u8()), in.rest()};
    if (!in.ok() || parsed.protocol_id != vos_protocol_id ||
        vos_fixed_size + parsed.length != datagram.size())
        return std::nullopt;
    return parsed;
}

byte_vector vos_crypt_decrypt(const vos_datagram& datagram, std::string_view password)
{
    byte_vector clear{datagram.payload.begin(), datagram.payload.end()};
    rc4_datagram(password, clear);
    return clear;
}

std::optional<avs_table> load_avs_table()
{
    avs_table table;
    if (!load_hex_setting(avs_table_setting, table.Secret_Data))
        return std::nullopt;
    return table;
}

std::optional<byte_vector> TKPT_Secret(const avs_table& table, uint8_t row, uint8_t factor,
                                       byte_view clear)
{
    if (avs_header_size + clear.size() > UINT16_MAX)
        return std::nullopt;
    byte_vector datagram(avs_header_size + clear.size());
    byte_writer out{datagram};
    out.u8(row);
    out.u8(factor);
    out.be16(static_cast<uint16_t>(datagram.size()));
    out.bytes(clear);
    avs_apply(table, datagram);
    return datagram;
}

std::optional<byte_vector> TKPT_DeSecret(const avs_table& table, byte_view datagram,
                                         avs_header& header)
{
    if (datagram.size() <= avs_header_size)
        return std::nullopt;
    byte_vector clear{datagram.begin(), datagram.end()};
    avs_apply(table, clear);
    byte_reader in{clear};
    header = {in.u8(), in.u8(), in.be16()};
    if (header.length != datagram.size())
        return std::nullopt;
    clear.erase(clear.begin(), clear.begin() + avs_header_size);
    return clear;
}

std::optional<std::string> n2c_refusal(int method, int map_mode)
{
    if (method != n2c_map_method)
        return format("Encrypt method %d not support now", method);
    if (map_mode < 1 || map_mode > 3)
        return format("Unknown map mode %d", map_mode);
    return std::nullopt;
}

std::optional<n2c_maps> load_n2c_maps()
{
    n2c_maps maps{};
    if (!load_hex_setting(n2c_map_setting, maps.encode))
        return std::nullopt;
    for (size_t value = 0; value < maps.encode.size(); ++value)
        maps.decode[maps.encode[value]] = static_cast<uint8_t>(value);
    // Of two values that share an entry, only the later comes back.
    for (size_t value = 0; value < maps.encode.size(); ++value) {
        if (maps.decode[maps.encode[value]] != value)
            return std::nullopt;
    }
    return maps;
}

int n2c_map_encrypt(const n2c_maps& maps, byte_span buffer, size_t length)
{
    if (length == 0 || length > UINT16_MAX || n2c_header_size + length > buffer.size())
        return -1;
    for (size_t i = length; i-- > 0;)
        buffer[n2c_header_size + i] = maps.encode[buffer[i]];
    byte_writer out{buffer};
    out.be16(n2c_map_method);
    out.be16(static_cast<uint16_t>(length));
    return static_cast<int>(n2c_header_size + length);
}

int n2c_map_decrypt(const n2c_maps& maps, byte_span packet)
{
    byte_reader in{packet};
    const uint16_t method = in.be16();
    const uint16_t length = in.be16();
    if (packet.size() < n2c_min_packet || method != n2c_map_method || length != in.remaining())
        return -1;
    for (uint8_t& byte : packet.first(length))
        byte = maps.decode[in.u8()];
    return length;
}

ecm_pad make_ecm_pad(std::string_view key)
{
    ecm_pad pad;
    byte_writer{pad}.text(to_hex(text_of(md5({bytes_of(key)}))));
    return pad;
}

int ecm_encrypt(const ecm_pad& pad, byte_span data)
{
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = std::rotl(data[i], 4) ^ pad[i % pad.size()];
    return static_cast<int>(data.size());
}

int ecm_decrypt(const ecm_pad& pad, byte_span data)
{
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = std::rotl(static_cast<uint8_t>(data[i] ^ pad[i % pad.size()]), 4);
    return static_cast<int>(data.size());
}

} // namespace gw::scramble
