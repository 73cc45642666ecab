// The decoders of common/ by themselves. Their formats have lengths that must agree, which takes
// more runs to get past than a whole program could make.
#include "common/scramble.h"
#include "common/stun.h"
#include "common/voxproto.h"
#include "tests/fuzz/engine/script.h"

namespace gw::fuzz {
namespace {

void take_stun_attributes(std::string_view attributes)
{
    byte_vector datagram(20 + attributes.size());
    byte_writer out{datagram};
    out.be16(static_cast<uint16_t>(stun_type::binding_response));
    out.be16(static_cast<uint16_t>(attributes.size()));
    out.fill(sizeof(stun_id));
    out.text(attributes);
    StunMsg message;
    stunParseMessage(datagram, message, true);
}

void take_vos(std::string_view datagram)
{
    if (const auto parsed = scramble::vos_parse(bytes_of(datagram)))
        scramble::vos_crypt_decrypt(*parsed, "secret");
}

// What sigagent reads from vox.
void take_gateway_info(std::string_view record)
{
    byte_reader in{bytes_of(record)};
    media_gateway_info info;
    decode_media_gateway_info(in, info);
}

} // namespace

void play(const script& steps)
{
    perform(steps,
            {{{"stun", take_stun_attributes}, {"vos", take_vos}, {"info", take_gateway_info}}});
}

} // namespace gw::fuzz
