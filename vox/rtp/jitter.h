// The jitter buffer: puts received packets back in order, and delays them by as much as the
// network's jitter asks for. It allocates nothing after its creation.
#pragma once

#include "common/bytes.h"
#include "platform/clock.h"

#include <array>
#include <memory>
#include <optional>

namespace gw::vox {

struct jitter_frame {
    bool used = false;
    bool late = false; // handed out more than 160 ms behind its time
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    monotonic_time arrival;
    size_t length = 0;
    byte_vector data; // keeps its size, which is the frame's capacity

    byte_view bytes() const { return byte_view{data}.first(length); }
};

struct jitter_buffer {
    static constexpr size_t slot_count = 64;

    std::chrono::milliseconds min_delay{};
    std::chrono::milliseconds max_delay{};
    std::chrono::milliseconds target_delay{};
    bool waiting = true; // filling: nothing may be played yet
    monotonic_time last_arrival;
    uint32_t last_timestamp = 0;
    int64_t jitter = 0; // in timestamp units, times 16

    jitter_frame* current = nullptr; // the spare frame, for the caller to fill
    jitter_frame* loaded = nullptr;  // the frame that the last load handed out
    uint16_t oldest = 0;
    uint16_t newest = 0;
    std::optional<uint16_t> last_played;           // since the last flush
    bool late_logged = false;                      // one late packet is named for each stream
    std::array<jitter_frame*, slot_count> slots{}; // by sequence number
    std::array<jitter_frame, slot_count + 1> frames;
};

using jitter_buffer_ptr = std::unique_ptr<jitter_buffer>;

jitter_buffer_ptr jitter_buffer_create(std::chrono::milliseconds min_delay,
                                       std::chrono::milliseconds max_delay, size_t frame_bytes);
void jitter_buffer_destroy(jitter_buffer_ptr& buffer);

void jitter_buffer_flush(jitter_buffer& buffer);

// Files the current frame, whose sequence, timestamp, length and data the caller has filled.
void jitter_buffer_insert_current(jitter_buffer& buffer);

// Fills the current frame and files it. False when the data is larger than a frame.
bool jitter_buffer_insert(jitter_buffer& buffer, uint16_t sequence, uint32_t timestamp,
                          byte_view data);

// The frame that is loaded still counts.
bool jitter_buffer_is_empty(const jitter_buffer& buffer);

// True when the frame is so far from the position that the stream must have jumped.
bool jitter_position_is_lost(const jitter_frame& frame, uint32_t play_position);

// True when a frame is due at the timestamp that the caller is about to play. The frame is then
// `loaded`, until the next load or flush.
bool jitter_buffer_load(jitter_buffer& buffer, uint32_t play_position);

} // namespace gw::vox
