#include "vox/rtp/rtp_crypt.h"

#include "common/inet.h"
#include "common/scramble.h"
#include "common/text.h"
#include "framework/log.h"
#include "framework/options.h"
#include "platform/syscfg.h"
#include "vox/rtp/rtp_session.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace gw::vox {
namespace {

// The table of a scrambler record that has an encrypt and a decrypt of its own.
template <typename Crypt>
constexpr rtp_crypt_ops ops_of{
    .encrypt = [](rtp_crypt& crypt, byte_span buffer,
                  size_t length) { return static_cast<Crypt&>(crypt).encrypt(buffer, length); },
    .decrypt = [](rtp_crypt& crypt,
                  byte_span packet) { return static_cast<Crypt&>(crypt).decrypt(packet); },
    .free = [](rtp_crypt& crypt) { delete &static_cast<Crypt&>(crypt); },
};

rtp_crypt_ptr missing_setting(const char* setting)
{
    DLOG("the scrambler needs the setting %s", setting);
    return nullptr;
}

void complain(const char* function, const char* file, int line, const char* text)
{
    std::fprintf(stderr, "%s:%s:%d: %s\n", file, function, line, text);
}

// The count of pad bytes travels in place of the CSRC count.
struct fast_crypt : rtp_crypt {
    scramble::fast_key key;
    bool logged = false; // once: anyone may send packets, and a line for each would flood the log

    int encrypt(byte_span buffer, size_t length) const
    {
        constexpr size_t block = scramble::fast_block_size;
        if (length == 0)
            return -1;
        const size_t pad = (block - length % block) % block;
        const byte_span packet = buffer.first(length + pad);
        std::fill_n(packet.rbegin(), pad, 0);
        packet[0] = static_cast<uint8_t>((packet[0] & ~rtp_csrc_count_bits) | pad);
        return scramble::fast_encrypt(key, packet, packet);
    }

    int decrypt(byte_span packet)
    {
        const int length = scramble::fast_decrypt(key, packet, packet);
        if (length <= 0)
            return -1;
        const int pad = packet[0] & rtp_csrc_count_bits;
        packet[0] &= static_cast<uint8_t>(~rtp_csrc_count_bits);
        if (!std::exchange(logged, true))
            DLOG("rtp_decrypt(): cc=%d", pad);
        return pad <= length ? length - pad : -1;
    }
};

struct et263_crypt : rtp_crypt {
    const scramble::et263_ops& transform;
    int depth;

    int run(int (*step)(byte_span, int), byte_span packet) const
    {
        if (step(packet, depth) < 0) {
            complain(LOG_HERE, "encrypt length is too short");
            return -1;
        }
        if (packet.size() < transform.unit)
            complain(LOG_HERE, "Warning: encrypt length is less than 4");
        return static_cast<int>(packet.size());
    }

    int encrypt(byte_span buffer, size_t length) const
    {
        return run(transform.encode, buffer.first(length));
    }
    int decrypt(byte_span packet) const { return run(transform.decode, packet); }
};

// A zero byte and the length stand in place of the packet's first byte.
struct vos_crypt : rtp_crypt {
    uint8_t key;

    int encrypt(byte_span buffer, size_t length) const
    {
        if (length == 0 || length > UINT8_MAX)
            return -1;
        for (size_t i = length; i > 1; --i)
            buffer[i] = buffer[i - 1] ^ key;
        buffer[0] = 0;
        buffer[1] = static_cast<uint8_t>(length);
        return static_cast<int>(length + 1);
    }

    int decrypt(byte_span packet) const
    {
        const size_t length = packet.size() > 2 ? packet[1] : 0;
        if (length == 0 || length >= packet.size())
            return -1;
        packet[0] = rtp_version_bits;
        for (size_t i = 1; i < length; ++i)
            packet[i] = packet[i + 1] ^ key;
        return static_cast<int>(length);
    }
};

// All packets go to one port of the peer, behind a header that names the port they are meant for.
struct avs_crypt : rtp_crypt {
    static constexpr uint16_t default_port = 4001;
    static constexpr uint16_t mark = 0x0091;
    static constexpr size_t header_size = 4;

    rtp_session& session;
    uint16_t avs_port;
    uint16_t remote_data_port = 0;

    void redirect()
    {
        rtp_transport& transport = *session.transport;
        DLOG("get_remote_addr: %p", reinterpret_cast<void*>(transport.ops->get_remote_addr));
        sockaddr_in remote{};
        transport.ops->get_remote_addr(transport, &remote, nullptr);
        remote_data_port = port_of(remote);
        DLOG("remoteDataPort = %x", remote.sin_port);
        if (remote_data_port == 0)
            return;
        remote.sin_port = htons(avs_port != 0 ? avs_port : default_port);
        transport.ops->set_remote_addr(transport, remote, std::nullopt);
    }

    int encrypt(byte_span buffer, size_t length)
    {
        if (remote_data_port == 0)
            redirect();
        std::memmove(buffer.data() + header_size, buffer.data(), length);
        byte_writer out{buffer};
        out.be16(remote_data_port);
        out.be16(mark);
        return static_cast<int>(header_size + length);
    }

    static int decrypt(byte_span packet)
    {
        if (packet.size() < header_size)
            return -1;
        const size_t length = packet.size() - header_size;
        std::memmove(packet.data(), packet.data() + header_size, length);
        return static_cast<int>(length);
    }
};

struct n2c_crypt : rtp_crypt {
    scramble::n2c_maps maps;

    int encrypt(byte_span buffer, size_t length) const
    {
        const int result = scramble::n2c_map_encrypt(maps, buffer, length);
        if (result < 0)
            DLOG("Encode error: code: : %d", result);
        return result;
    }
    int decrypt(byte_span packet) const { return scramble::n2c_map_decrypt(maps, packet); }
};

struct ecm_crypt : rtp_crypt {
    scramble::ecm_pad pad;

    int encrypt(byte_span buffer, size_t length) const
    {
        return scramble::ecm_encrypt(pad, buffer.first(length));
    }
    int decrypt(byte_span packet) const { return scramble::ecm_decrypt(pad, packet); }
};

constexpr rtp_crypt_ops fast_crypt_ops = ops_of<fast_crypt>;
constexpr rtp_crypt_ops et263_crypt_ops = ops_of<et263_crypt>;
constexpr rtp_crypt_ops vos_crypt_ops = ops_of<vos_crypt>;
constexpr rtp_crypt_ops avs_crypt_ops = ops_of<avs_crypt>;
constexpr rtp_crypt_ops n2c_map_crypt_ops = ops_of<n2c_crypt>;
constexpr rtp_crypt_ops ecm_crypt_ops = ops_of<ecm_crypt>;

} // namespace

int rtp_crypt_decrypt(rtp_crypt* crypt, byte_span packet)
{
    if (crypt == nullptr || crypt->ops->decrypt == nullptr)
        return static_cast<int>(packet.size());
    return crypt->ops->decrypt(*crypt, packet);
}

std::optional<rtp_crypt_kind> rtp_crypt_kind_named(std::string_view name)
{
    using enum rtp_crypt_kind;
    static constexpr std::pair<std::string_view, rtp_crypt_kind> kinds[] = {
        {"", none},   {"X-ACrypt", fast}, {"ET263", et263}, {"VOS2000", vos2000},
        {"AVS", avs}, {"N2C", n2c},       {"ECM", ecm},
    };
    for (const auto& [word, kind] : kinds) {
        if (word == name)
            return kind;
    }
    return std::nullopt;
}

rtp_crypt_ptr create_fast_crypt()
{
    const auto key = scramble::load_fast_key();
    if (!key)
        return missing_setting(scramble::fast_key_setting);
    return rtp_crypt_ptr{new fast_crypt{{&fast_crypt_ops}, *key}};
}

rtp_crypt_ptr create_et263_crypt()
{
    const scramble::et263_ops* const transform =
        scramble::et263_transform(leading_int(app_getopt("et263-crypt-type").value_or("")));
    if (transform == nullptr) {
        complain(LOG_HERE, "ET263 crypt type error");
        return nullptr;
    }
    const auto depth = app_getopt("et263-crypt-depth");
    if (!depth) {
        complain(LOG_HERE, "ET263 crypt depth error");
        return nullptr;
    }
    return rtp_crypt_ptr{new et263_crypt{{&et263_crypt_ops}, *transform, leading_int(*depth)}};
}

rtp_crypt_ptr create_vos2000_crypt(uint8_t key)
{
    return rtp_crypt_ptr{new vos_crypt{{&vos_crypt_ops}, key}};
}

rtp_crypt_ptr create_avs_crypt(rtp_session& session, uint16_t avs_port)
{
    return rtp_crypt_ptr{new avs_crypt{{&avs_crypt_ops}, session, avs_port}};
}

rtp_crypt_ptr create_n2c_crypt(int method, int map_mode)
{
    if (const auto refusal = scramble::n2c_refusal(method, map_mode)) {
        DLOG("%s", refusal->c_str());
        return nullptr;
    }
    const auto maps = scramble::load_n2c_maps();
    if (!maps)
        return missing_setting(scramble::n2c_map_setting);
    return rtp_crypt_ptr{new n2c_crypt{{&n2c_map_crypt_ops}, *maps}};
}

rtp_crypt_ptr create_ecm_crypt()
{
    const auto key = getsyscfg(scramble::ecm_key_setting);
    if (!key)
        return missing_setting(scramble::ecm_key_setting);
    return rtp_crypt_ptr{new ecm_crypt{{&ecm_crypt_ops}, scramble::make_ecm_pad(*key)}};
}

} // namespace gw::vox
