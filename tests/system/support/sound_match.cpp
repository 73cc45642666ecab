// Finding a tone or a stretch of speech in a recording.
#include "tests/system/support/sound.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace gw::test {
namespace {

constexpr auto window_time = 20ms;
constexpr size_t window_size = boardsim::sample_time{window_time}.count();
constexpr double faintest_tone = 100; // root mean square
constexpr double tone_purity = 0.95;  // more than a tone keeps when decoded by the wrong law
constexpr int shortest_run = 3;       // of windows; a vowel can pass for a tone in one or two

// Speech is cut into pieces, and each is looked for by its waveform.
constexpr size_t block_size = 64;
constexpr size_t piece_size = 5 * block_size;
constexpr double faintest_piece = 0.1; // of the mean energy
constexpr double piece_likeness = 0.85;
constexpr double block_likeness = 0.6;
constexpr int64_t max_slip = boardsim::sample_time{1s}.count(); // from one piece to the next

bool is_pure(sound_view window, double hertz)
{
    const auto turn = std::polar(1.0, 2 * std::numbers::pi * hertz / boardsim::sample_rate);
    std::complex<double> sum;
    double energy = 0;
    for (const double sample : window) {
        sum = sum * turn + sample;
        energy += sample * sample;
    }
    const auto size = static_cast<double>(window.size());
    return energy > size * faintest_tone * faintest_tone &&
           2 * std::norm(sum) / size > tone_purity * energy;
}

// Samples made small enough for a block's products to add up in 32 bits, with running energies.
struct waveform {
    explicit waveform(sound_view original)
    {
        for (const int16_t sample : original) {
            samples.push_back(static_cast<int16_t>(sample / 8));
            energy_before.push_back(energy_before.back() + samples.back() * samples.back());
        }
    }
    double energy(size_t start, size_t size) const
    {
        return energy_before[start + size] - energy_before[start];
    }

    sound samples;
    std::vector<double> energy_before{0};
};

bool alike(const waveform& a, size_t in_a, const waveform& b, size_t in_b, size_t size,
           double likeness)
{
    const double energies = a.energy(in_a, size) * b.energy(in_b, size);
    double product = 0;
    for (size_t done = 0; energies > 0 && done < size; done += block_size) {
        const int16_t* block = a.samples.data() + in_a + done;
        product += std::inner_product(block, block + block_size, b.samples.data() + in_b + done, 0);
    }
    return product > 0 && product * product > likeness * likeness * energies;
}

// Where the piece of `spoken` at `start` occurs. Its loudest block rules out most places cheaply.
std::vector<size_t> find_piece(const waveform& recording, const waveform& spoken, size_t start)
{
    size_t probe = 0;
    for (size_t offset = 0; offset < piece_size; offset += block_size) {
        if (spoken.energy(start + offset, block_size) > spoken.energy(start + probe, block_size))
            probe = offset;
    }
    std::vector<size_t> places;
    for (size_t at = 0; at + piece_size <= recording.samples.size(); ++at) {
        if (alike(recording, at + probe, spoken, start + probe, block_size, block_likeness) &&
            alike(recording, at, spoken, start, piece_size, piece_likeness)) {
            places.push_back(at);
            at += block_size;
        }
    }
    return places;
}

struct sighting {
    int64_t start; // in the speech
    int64_t place; // in the recording
    int chain = 1; // the most pieces in order that end with this one
};

bool follows(const sighting& later, const sighting& earlier)
{
    const int64_t spoken_apart = later.start - earlier.start;
    const int64_t heard_apart = later.place - earlier.place;
    return spoken_apart > 0 && heard_apart >= int64_t{piece_size / 2} &&
           std::abs(heard_apart - spoken_apart) <= max_slip;
}

} // namespace

std::chrono::milliseconds tone_time(sound_view recording, double hertz)
{
    int windows = 0;
    int run = 0;
    for (; recording.size() >= window_size; recording = recording.subspan(window_size)) {
        run = is_pure(recording.first(window_size), hertz) ? run + 1 : 0;
        if (run >= shortest_run)
            windows += run == shortest_run ? run : 1;
    }
    return windows * window_time;
}

bool holds_a_packet_of(sound_view recording, double hertz)
{
    // Any 20 ms of sound holds a whole glimpse that starts on a step.
    constexpr size_t glimpse = window_size / 2;
    constexpr size_t step = glimpse / 2;
    for (size_t at = 0; at + glimpse <= recording.size(); at += step) {
        if (is_pure(recording.subspan(at, glimpse), hertz))
            return true;
    }
    return false;
}

double speech_share(sound_view recording, sound_view spoken)
{
    const waveform heard{recording};
    const waveform said{spoken};
    const double mean_energy = said.energy(0, spoken.size()) / static_cast<double>(spoken.size());

    std::vector<sighting> sightings;
    int pieces = 0;
    int longest = 0;
    for (size_t start = 0; start + piece_size <= spoken.size(); start += piece_size) {
        if (said.energy(start, piece_size) <= faintest_piece * mean_energy * piece_size)
            continue;
        ++pieces;
        for (const size_t place : find_piece(heard, said, start)) {
            sighting found{static_cast<int64_t>(start), static_cast<int64_t>(place)};
            for (const sighting& earlier : sightings) {
                if (follows(found, earlier))
                    found.chain = std::max(found.chain, earlier.chain + 1);
            }
            longest = std::max(longest, found.chain);
            sightings.push_back(found);
        }
    }
    return pieces == 0 ? 0 : static_cast<double>(longest) / pieces;
}

} // namespace gw::test
