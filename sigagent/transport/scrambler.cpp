#include "sigagent/transport/scrambler.h"

#include "platform/syscfg.h"
#include "sigagent/app.h"
#include "sigagent/runtime/log.h"

namespace gw::sigagent {
namespace {

using namespace scramble;

// Keepalives are not framed.
constexpr size_t longest_unframed = 2;

int needs(const char* option, const char* setting)
{
    return FAIL_WITH("%s needs a valid setting %s", option, setting);
}

// fast

// Blanks in front and one zero byte behind fill the datagram up to whole blocks.
void fast_frame(const fast_key& key, byte_vector& datagram)
{
    datagram.push_back(0);
    datagram.insert(datagram.begin(), fast_block_size - datagram.size() % fast_block_size, ' ');
    fast_encrypt(key, datagram, datagram);
}

std::optional<byte_span> fast_unframe(const fast_key& key, byte_span frame)
{
    if (fast_decrypt(key, frame, frame) < 0) {
        LOG("fast_decrypt() error: len=%d", static_cast<int>(frame.size()));
        return std::nullopt;
    }
    frame = frame.subspan(std::min(text_of(frame).find_first_not_of(' '), frame.size()));
    return text_of(frame).ends_with('\0') ? frame.first(frame.size() - 1) : frame;
}

// et263

// Its own inverse.
void et263_crypt(const settings& config, byte_span datagram)
{
    const et263_ops* transform = et263_transform(config.gi_et263_crypt_t);
    (transform ? *transform : convert_16_ops).encode(datagram, config.gi_et263_crypt_l);
}

// avs

void avs_encrypt(const avs_table& table, byte_vector& datagram)
{
    if (datagram.empty())
        return;
    const auto row = static_cast<uint8_t>(stunRand());
    const auto factor = static_cast<uint8_t>(stunRand());
    LOG("SCNo=%d Factor=%d", row, factor);
    if (auto scrambled = TKPT_Secret(table, row, factor, datagram))
        datagram = std::move(*scrambled);
}

byte_span avs_decrypt(const avs_table& table, byte_span datagram)
{
    if (datagram.size() <= avs_header_size)
        return datagram;
    avs_header header{};
    const auto clear = TKPT_DeSecret(table, datagram, header);
    LOG("SCNo=%d Factor=%d raw_len=%d len=%d", header.row, header.factor,
        static_cast<int>(datagram.size()), header.length);
    if (!clear)
        return datagram;
    std::copy(clear->begin(), clear->end(), datagram.begin());
    return datagram.first(clear->size());
}

// n2c

std::optional<n2c_maps> create_n2c_crypt(int method, int map_mode)
{
    if (const auto refusal = n2c_refusal(method, map_mode)) {
        LOG("%s", refusal->c_str());
        return std::nullopt;
    }
    return load_n2c_maps();
}

void n2c_encrypt(const n2c_maps& maps, byte_vector& datagram)
{
    const size_t length = datagram.size();
    datagram.resize(length + n2c_header_size);
    if (const int result = n2c_map_encrypt(maps, datagram, length); result < 0) {
        LOG("Encode error: code: : %d", result);
        datagram.resize(length);
    }
}

byte_span n2c_decrypt(const n2c_maps& maps, byte_span datagram)
{
    const int length = n2c_map_decrypt(maps, datagram);
    if (length >= 0)
        return datagram.first(static_cast<size_t>(length));
    LOG_FAILED();
    return datagram;
}

} // namespace

int scrambler_init(sip_scrambler& scrambler, const settings& config)
{
    if (config.gi_fast_crypt) {
        scrambler.fast = load_fast_key();
        if (!scrambler.fast)
            return needs("fast-crypt", fast_key_setting);
    }
    if (config.gi_avs_crypt) {
        const auto table = load_avs_table();
        if (!table)
            return needs("avs-crypt", avs_table_setting);
        scrambler.avs = std::make_unique<avs_table>(*table);
    }
    if (config.gi_n2c_crypt) {
        scrambler.n2c = create_n2c_crypt(n2c_map_method, n2c_map_mode);
        if (!scrambler.n2c)
            return needs("n2c-crypt", n2c_map_setting);
    }
    if (config.gi_ecm_crypt) {
        auto key = getsyscfg_nonempty(ecm_key_setting);
        if (!key)
            key = getsyscfg_nonempty(ecm_default_key_setting);
        if (!key)
            return FAIL_WITH("ecm-crypt needs the setting %s or %s", ecm_key_setting,
                             ecm_default_key_setting);
        scrambler.ecm = make_ecm_pad(*key);
    }
    return 0;
}

void scramble_datagram(app& agent, byte_vector& datagram)
{
    const settings& config = agent.settings;
    const sip_scrambler& keys = agent.transport.scrambler;
    if (keys.fast && datagram.size() > longest_unframed)
        fast_frame(*keys.fast, datagram);
    else if (config.gi_rc4_crypt)
        rc4_datagram(config.gs_rc4_key, datagram);
    else if (config.gi_et263_crypt)
        et263_crypt(config, datagram);
    else if (config.gi_vos_crypt)
        vos_encrypt(agent.phone, datagram);
    else if (keys.avs)
        avs_encrypt(*keys.avs, datagram);
    else if (keys.n2c)
        n2c_encrypt(*keys.n2c, datagram);
    else if (keys.ecm)
        ecm_encrypt(*keys.ecm, datagram);
}

std::optional<byte_span> descramble_datagram(app& agent, byte_span datagram)
{
    const settings& config = agent.settings;
    const sip_scrambler& keys = agent.transport.scrambler;
    if (config.gi_et263_crypt) {
        et263_crypt(config, datagram);
    } else if (config.gi_vos_crypt) {
        if (const int length = vos_decrypt(agent.phone, datagram); length >= 0)
            return datagram.first(static_cast<size_t>(length));
    } else if (keys.avs) {
        return avs_decrypt(*keys.avs, datagram);
    } else if (keys.n2c) {
        return n2c_decrypt(*keys.n2c, datagram);
    } else if (keys.ecm) {
        ecm_decrypt(*keys.ecm, datagram);
    } else if (config.gi_rc4_crypt) {
        rc4_datagram(config.gs_rc4_key, datagram);
    } else if (keys.fast && datagram.size() >= fast_block_size) {
        return fast_unframe(*keys.fast, datagram);
    }
    return datagram;
}

} // namespace gw::sigagent
