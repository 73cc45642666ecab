#include "boardsim/jitter_buffer.h"

namespace gw::boardsim {
namespace {

constexpr int timestamp_bits = 17;
// A stream's sound comes in order but for a little jitter, or in a burst that goes on from where it
// was. Sound this far ahead of the newest of the stream belongs to another one, such as that of a
// writer that started over. Sound behind is only late, however far: a copy that the network held
// back must not cost what came in time.
constexpr int32_t stream_window = (4 * jitter_buffer::delay).count();

// How far `a` lies after `b`, across the wrap.
int32_t distance(uint32_t a, uint32_t b)
{
    constexpr int unused_bits = 32 - timestamp_bits;
    return static_cast<int32_t>((a - b) << unused_bits) >> unused_bits;
}

} // namespace

void jitter_buffer::put(uint32_t timestamp, sound samples)
{
    const bool other_stream = newest_ && distance(timestamp, *newest_) > stream_window;
    if (other_stream || (!playing_ && dry_for_ >= pause))
        played_.reset();
    if (played_ && distance(timestamp, *played_) < 0)
        return; // late, or a copy
    if (!playing_ || other_stream)
        start(timestamp);
    if (distance(timestamp, *newest_) > 0)
        newest_ = timestamp;
    const int32_t ahead = distance(timestamp, next_);
    if (ahead >= 0)
        held_.emplace(clock_ + ahead, std::move(samples)); // a copy leaves the first in place
}

void jitter_buffer::start(uint32_t timestamp)
{
    held_.clear();
    playing_ = true;
    next_ = timestamp - static_cast<uint32_t>(delay.count());
    newest_ = timestamp;
}

std::optional<sound> jitter_buffer::take(sample_time length)
{
    playing_ = playing_ && !held_.empty();
    if (!playing_) {
        dry_for_ += length;
        return std::nullopt;
    }
    dry_for_ = {};

    sound out(static_cast<size_t>(length.count()));
    const int64_t end = clock_ + length.count();
    for (auto piece = held_.begin(); piece != held_.end() && piece->first < end;
         piece = held_.erase(piece)) {
        const sound& samples = piece->second;
        const auto at = static_cast<size_t>(piece->first - clock_);
        const size_t fits = std::min(samples.size(), out.size() - at);
        std::copy_n(samples.begin(), fits, out.begin() + static_cast<ptrdiff_t>(at));
        if (fits < samples.size())
            held_.emplace(end,
                          sound(samples.begin() + static_cast<ptrdiff_t>(fits), samples.end()));
    }
    clock_ = end;
    next_ += static_cast<uint32_t>(length.count());
    played_ = next_;
    return out;
}

} // namespace gw::boardsim
