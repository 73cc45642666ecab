#include "vox/gsm/gsm610.h"

extern "C" {
#include <gsm.h>
}

namespace gw::vox {
namespace {

using linear_block = std::array<gsm_signal, gsm_frame_samples>;

byte_span bytes_in(linear_block& block)
{
    return {reinterpret_cast<uint8_t*>(block.data()), sizeof block};
}

} // namespace

void gsm_deleter::operator()(gsm_state* state) const
{
    gsm_destroy(state);
}

gsm_ptr gsm610_create()
{
    return gsm_ptr{gsm_create()};
}

void gsm610_encode(gsm_state& state, pcm_type type, byte_view samples, byte_span frame)
{
    linear_block linear{};
    pcm_convert(type, samples, pcm_type::linear, bytes_in(linear));
    gsm_encode(&state, linear.data(), frame.first(gsm_frame_bytes).data());
}

void gsm610_decode(gsm_state& state, byte_view frame, pcm_type type, byte_span samples)
{
    gsm_frame coded{};
    byte_writer{coded}.bytes(frame);
    linear_block linear{};
    gsm_decode(&state, coded, linear.data());
    pcm_convert(pcm_type::linear, bytes_in(linear), type, samples);
}

} // namespace gw::vox
