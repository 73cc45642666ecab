#include "vox/codec/pcm.h"

#include "common/g711.h"

#include <cstring>

namespace gw::vox {
namespace {

size_t fill(byte_span buffer, uint8_t silence)
{
    std::fill(buffer.begin(), buffer.end(), silence);
    return buffer.size();
}

} // namespace

int16_t pcm_sample(pcm_type type, byte_view samples, size_t index)
{
    if (type == pcm_type::alaw)
        return alaw2linear(samples[index]);
    if (type == pcm_type::ulaw)
        return ulaw2linear(samples[index]);
    int16_t value = 0;
    std::memcpy(&value, &samples[index * sizeof value], sizeof value);
    return value;
}

size_t pcm_convert(pcm_type from, byte_view input, pcm_type to, byte_span output)
{
    const size_t count =
        std::min(input.size() / bytes_per_sample(from), output.size() / bytes_per_sample(to));
    const size_t size = count * bytes_per_sample(to);
    if (from == to) {
        std::copy_n(input.begin(), size, output.begin());
        return size;
    }
    for (size_t i = 0; i < count; ++i) {
        const int16_t value = pcm_sample(from, input, i);
        if (to == pcm_type::linear)
            std::memcpy(&output[i * sizeof value], &value, sizeof value);
        else if (to == pcm_type::alaw)
            output[i] = from == pcm_type::ulaw ? ulaw2alaw(input[i]) : linear2alaw(value);
        else
            output[i] = from == pcm_type::alaw ? alaw2ulaw(input[i]) : linear2ulaw(value);
    }
    return size;
}

size_t cng_alaw(byte_span buffer)
{
    return fill(buffer, 0x55);
}

size_t cng_ulaw(byte_span buffer)
{
    return fill(buffer, 0x7f);
}

size_t cng_linear(byte_span buffer)
{
    return fill(buffer, 0) / bytes_per_sample(pcm_type::linear);
}

size_t cng(pcm_type type, byte_span buffer)
{
    if (type == pcm_type::linear)
        return cng_linear(buffer);
    return type == pcm_type::alaw ? cng_alaw(buffer) : cng_ulaw(buffer);
}

} // namespace gw::vox
