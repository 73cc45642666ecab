// Buffers of samples in the three forms that sound hardware takes.
#pragma once

#include "common/bytes.h"

namespace gw::vox {

enum class pcm_type { alaw = 1, ulaw = 2, linear = 3 }; // linear is 16 bits, in host order

inline constexpr uint32_t pcm_sample_rate = 8000;

constexpr bool is_pcm_type(pcm_type type)
{
    return type >= pcm_type::alaw && type <= pcm_type::linear;
}

constexpr size_t bytes_per_sample(pcm_type type)
{
    return type == pcm_type::linear ? 2 : 1;
}

// The linear value of the sample at `index`.
int16_t pcm_sample(pcm_type type, byte_view samples, size_t index);

// Converts as many samples as fit, and returns the bytes written.
size_t pcm_convert(pcm_type from, byte_view input, pcm_type to, byte_span output);

// Each fills the buffer with silence and returns the number of samples.
size_t cng_alaw(byte_span buffer);
size_t cng_ulaw(byte_span buffer);
size_t cng_linear(byte_span buffer);
size_t cng(pcm_type type, byte_span buffer);

} // namespace gw::vox
