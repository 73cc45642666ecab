#include "vox/rtp/jitter.h"

#include "framework/log.h"
#include "vox/rtp/rtp_packet.h"

#include <cstdlib>
#include <utility>

namespace gw::vox {
namespace {

using std::chrono::milliseconds;

constexpr int ticks_per_ms = 8;
constexpr int jitter_scale = 16;
constexpr int max_span = jitter_buffer::slot_count - 1;
constexpr int32_t early_allowance = 4 * ticks_per_ms;
constexpr int32_t lost_position = 65536;
constexpr milliseconds late_after = 160ms;

// How far `a` lies after `b`, across the wrap.
int sequence_distance(uint16_t a, uint16_t b)
{
    return static_cast<int16_t>(a - b);
}

jitter_frame*& slot_of(jitter_buffer& buffer, uint16_t sequence)
{
    return buffer.slots[sequence % jitter_buffer::slot_count];
}

// A network that copies or delays packets does so at the pace of the stream, and anyone may send
// them: a line for each would flood the log, so a stream names only its first.
bool is_first_late(jitter_buffer& buffer)
{
    return !std::exchange(buffer.late_logged, true);
}

// Once playing has begun, a frame at or before the last one played comes too late: it would be
// heard after its successors, or twice. One much older is taken for a stream that started over.
bool is_too_late(jitter_buffer& buffer, uint16_t sequence)
{
    if (!buffer.last_played)
        return false;
    const int behind = sequence_distance(*buffer.last_played, sequence);
    if (behind < 0 || behind > max_span)
        return false;
    if (is_first_late(buffer))
        DLOG("late frame seq=%d/played=%d", sequence, *buffer.last_played);
    return true;
}

// Widens the window to take the frame. False when the frame is to be dropped.
bool make_room(jitter_buffer& buffer, uint16_t sequence)
{
    const bool is_older = sequence_distance(sequence, buffer.oldest) < 0;
    if (is_older && static_cast<uint16_t>(buffer.newest - sequence) > max_span) {
        if (is_first_late(buffer))
            DLOG("very old frame seq=%d/newest=%d", sequence, buffer.newest);
        return false;
    }
    // This also keeps a copy of the frame being played from taking it from under the caller.
    if (is_too_late(buffer, sequence))
        return false;
    if (is_older) {
        buffer.oldest = sequence;
    } else if (sequence_distance(sequence, buffer.oldest) > max_span) {
        DLOG("very new frame seq=%d/oldest=%d", sequence, buffer.oldest);
        jitter_buffer_flush(buffer);
        return false;
    } else if (sequence_distance(sequence, buffer.newest) > 0) {
        buffer.newest = sequence;
    }
    return true;
}

// The estimate is that of RFC 3550 A.8. The delay grows faster than it shrinks.
void adapt_delay(jitter_buffer& buffer, const jitter_frame& frame)
{
    const int64_t d = (frame.arrival - buffer.last_arrival) / 1ms * ticks_per_ms -
                      timestamp_distance(frame.timestamp, buffer.last_timestamp);
    buffer.jitter += std::abs(d) - (buffer.jitter + jitter_scale / 2) / jitter_scale;

    const milliseconds excess =
        milliseconds{buffer.jitter / jitter_scale / ticks_per_ms} - buffer.target_delay;
    if (excess < -10ms && buffer.target_delay > buffer.min_delay)
        buffer.target_delay = std::max(buffer.target_delay - 2ms, buffer.min_delay);
    else if (excess > 8ms && buffer.target_delay < buffer.max_delay)
        buffer.target_delay = std::min(buffer.target_delay + 4ms, buffer.max_delay);
}

// The newest slot must hold a frame.
jitter_frame& first_held(jitter_buffer& buffer)
{
    uint16_t sequence = buffer.oldest;
    while (!slot_of(buffer, sequence)->used)
        ++sequence;
    return *slot_of(buffer, sequence);
}

bool has_filled(jitter_buffer& buffer, const jitter_frame& first, monotonic_time now)
{
    const uint32_t newest = slot_of(buffer, buffer.newest)->timestamp;
    const milliseconds span{timestamp_distance(newest, first.timestamp) / ticks_per_ms};
    return span >= buffer.target_delay || now - first.arrival >= buffer.target_delay;
}

void jitter_buffer_init(jitter_buffer& buffer, milliseconds min_delay, milliseconds max_delay,
                        size_t frame_bytes)
{
    buffer.min_delay = min_delay;
    buffer.max_delay = max_delay;
    buffer.target_delay = min_delay <= 60ms ? 60ms : min_delay + min_delay / 2;
    buffer.jitter = buffer.target_delay.count() * ticks_per_ms * jitter_scale;
    for (jitter_frame& frame : buffer.frames)
        frame.data.resize(frame_bytes);
    for (size_t i = 0; i < buffer.slots.size(); ++i)
        buffer.slots[i] = &buffer.frames[i];
    buffer.current = &buffer.frames.back();
    buffer.current->used = true;
}

} // namespace

jitter_buffer_ptr jitter_buffer_create(milliseconds min_delay, milliseconds max_delay,
                                       size_t frame_bytes)
{
    auto buffer = std::make_unique<jitter_buffer>();
    jitter_buffer_init(*buffer, min_delay, max_delay, frame_bytes);
    return buffer;
}

void jitter_buffer_destroy(jitter_buffer_ptr& buffer)
{
    buffer.reset();
}

void jitter_buffer_flush(jitter_buffer& buffer)
{
    for (jitter_frame* frame : buffer.slots)
        frame->used = false;
    buffer.oldest = buffer.newest = 0;
    buffer.last_played.reset();
    buffer.late_logged = false;
    buffer.loaded = nullptr;
    buffer.waiting = true;
}

void jitter_buffer_insert_current(jitter_buffer& buffer)
{
    jitter_frame& frame = *buffer.current;
    frame.arrival = platform::now();

    if (buffer.oldest == buffer.newest && !slot_of(buffer, buffer.oldest)->used) {
        if (is_too_late(buffer, frame.sequence))
            return;
        DLOG("restart");
        // A stream that began again further back owes nothing to what was played of the last.
        if (buffer.last_played && sequence_distance(frame.sequence, *buffer.last_played) < 0) {
            buffer.last_played.reset();
            buffer.late_logged = false;
        }
        buffer.oldest = buffer.newest = frame.sequence;
    } else if (make_room(buffer, frame.sequence)) {
        adapt_delay(buffer, frame);
    } else {
        return;
    }

    buffer.last_arrival = frame.arrival;
    buffer.last_timestamp = frame.timestamp;
    std::swap(buffer.current, slot_of(buffer, frame.sequence));
    buffer.current->used = true;
    buffer.current->late = false;
}

bool jitter_buffer_insert(jitter_buffer& buffer, uint16_t sequence, uint32_t timestamp,
                          byte_view data)
{
    jitter_frame& frame = *buffer.current;
    if (data.size() > frame.data.size())
        return false;
    frame.sequence = sequence;
    frame.timestamp = timestamp;
    frame.length = data.size();
    std::copy(data.begin(), data.end(), frame.data.begin());
    jitter_buffer_insert_current(buffer);
    return true;
}

bool jitter_buffer_is_empty(const jitter_buffer& buffer)
{
    return !buffer.slots[buffer.newest % jitter_buffer::slot_count]->used;
}

bool jitter_position_is_lost(const jitter_frame& frame, uint32_t play_position)
{
    const int32_t ahead = timestamp_distance(frame.timestamp, play_position);
    return ahead < -lost_position || ahead > lost_position;
}

bool jitter_buffer_load(jitter_buffer& buffer, uint32_t play_position)
{
    if (buffer.loaded != nullptr)
        std::exchange(buffer.loaded, nullptr)->used = false;
    if (jitter_buffer_is_empty(buffer)) {
        buffer.waiting = true;
        return false;
    }

    const monotonic_time now = platform::now();
    jitter_frame& frame = first_held(buffer);
    const int32_t ahead = timestamp_distance(frame.timestamp, play_position);
    if (!buffer.waiting && jitter_position_is_lost(frame, play_position)) {
        buffer.waiting = true;
        buffer.oldest = frame.sequence;
    }
    if (buffer.waiting ? !has_filled(buffer, frame, now) : ahead > early_allowance)
        return false;

    buffer.waiting = false;
    buffer.oldest = frame.sequence;
    buffer.last_played = frame.sequence;
    buffer.loaded = &frame;
    frame.late = now - frame.arrival - buffer.target_delay > late_after;
    return true;
}

} // namespace gw::vox
