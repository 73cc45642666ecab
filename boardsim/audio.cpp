/*
 * Turns files, G.711 codes and keys into 16-bit samples, and samples back into codes and files.
 * load_wav() first mixes the channels to mono as doubles, and only then does resample() filter
 * them to sample_rate, so that each sample is rounded once. Calls share nothing but the filter
 * table, which is built at its first use and only read after that.
 */
#include "boardsim/audio.h"

#include <sndfile.h>
#include <spandsp.h>

#include <cmath>
#include <filesystem>
#include <numbers>

namespace gw::boardsim {
namespace {

constexpr int key_ms = 100;

// A low-pass filter's response (a sinc under a Hann window), from its centre outwards.
constexpr int kernel_lobes = 12;
constexpr int kernel_steps_per_lobe = 256;

// Entry i is the weight at i / 256 of a lobe from the centre, so the table has 12 * 256 + 1 = 3073
// entries. The first is given as 1 because sin(x) / x would divide zero by zero there.
std::vector<double> make_kernel()
{
    std::vector<double> kernel{1};
    for (int i = 1; i <= kernel_lobes * kernel_steps_per_lobe; ++i) {
        const double x = std::numbers::pi * i / kernel_steps_per_lobe;
        kernel.push_back(std::sin(x) / x * (1 + std::cos(x / kernel_lobes)) / 2);
    }
    return kernel;
}

// Full scale is 1.0, which comes to 32768 and is clamped to 32767, while -1.0 fits as -32768.
int16_t to_sample(double value)
{
    return static_cast<int16_t>(std::clamp<long>(std::lround(value * 32768), INT16_MIN, INT16_MAX));
}

sound resample(const std::vector<double>& input, int rate)
{
    static const std::vector<double> kernel = make_kernel();
    const double stride = static_cast<double>(rate) / sample_rate;
    const double lobe = std::max(stride, 1.0); // in input samples
    // From 48 kHz, stride and lobe are 6, and an output sample sums the input up to 72 samples to
    // either side; the wider lobe keeps out what 8 kHz cannot carry. From 4 kHz the lobe stays 1.
    // At 8 kHz the reach is 0 and the samples pass unfiltered.
    const double reach = rate == sample_rate ? 0 : lobe * kernel_lobes;

    sound output(input.size() * sample_rate / static_cast<size_t>(rate));
    for (size_t n = 0; n < output.size(); ++n) {
        const double centre = static_cast<double>(n) * stride;
        const auto first = static_cast<size_t>(std::max(std::ceil(centre - reach), 0.0));
        // Input that is empty or too short for one output sample never gets here, so size() - 1
        // cannot wrap.
        const auto last = std::min(static_cast<size_t>(centre + reach), input.size() - 1);
        double sum = 0;
        for (size_t i = first; i <= last; ++i) {
            const double lobes = std::abs(static_cast<double>(i) - centre) / lobe;
            sum += input[i] * kernel[static_cast<size_t>(lobes * kernel_steps_per_lobe)];
        }
        output[n] = to_sample(sum / lobe);
    }
    return output;
}

} // namespace

byte_vector g711_encode(law coding, sound_view samples)
{
    byte_vector codes(samples.size());
    std::ranges::transform(samples, codes.begin(),
                           coding == law::alaw ? linear_to_alaw : linear_to_ulaw);
    return codes;
}

sound g711_decode(law coding, byte_view codes)
{
    sound samples(codes.size());
    std::ranges::transform(codes, samples.begin(),
                           coding == law::alaw ? alaw_to_linear : ulaw_to_linear);
    return samples;
}

sound dtmf_sound(char key)
{
    const std::unique_ptr<dtmf_tx_state_t, int (*)(dtmf_tx_state_t*)> generator{
        dtmf_tx_init(nullptr), dtmf_tx_free};
    dtmf_tx_set_timing(generator.get(), key_ms, key_ms);
    dtmf_tx_put(generator.get(), &key, 1);
    sound samples(2 * key_ms * sample_rate / 1000);
    dtmf_tx(generator.get(), samples.data(), static_cast<int>(samples.size()));
    return samples;
}

std::optional<sound> load_wav(const std::string& path)
{
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) // a pipe would hold up the board
        return std::nullopt;
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file{sf_open(path.c_str(), SFM_READ, &info),
                                                           sf_close};
    if (!file)
        return std::nullopt;

    std::vector<double> mono;
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<double> block(channels * sample_rate);
    sf_count_t frames = 0;
    while ((frames = sf_readf_double(file.get(), block.data(), sample_rate)) > 0) {
        const size_t start = mono.size();
        // The new frames start at zero, and each channel then adds its share: in stereo, 0.5 and
        // 0.1 give 0.3.
        mono.resize(start + static_cast<size_t>(frames));
        for (size_t i = 0; i < static_cast<size_t>(frames) * channels; ++i)
            mono[start + i / channels] += block[i] / info.channels;
    }
    return resample(mono, info.samplerate);
}

// A file that cannot be opened leaves file_ null, which the caller must test before write().
wav_writer::wav_writer(const std::string& path) : file_{nullptr, sf_close}
{
    SF_INFO info{
        .samplerate = sample_rate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    file_.reset(sf_open(path.c_str(), SFM_WRITE, &info));
    if (file_)
        sf_command(file_.get(), SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

void wav_writer::write(sound_view samples)
{
    sf_write_short(file_.get(), samples.data(), static_cast<sf_count_t>(samples.size()));
    length_ += sample_time{samples.size()};
}

} // namespace gw::boardsim
