// Return addresses from the chain of frame records. Safe in a signal handler and on a damaged
// stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gw {
inline namespace framework {

// What a function's prologue leaves on the stack, `frame_record_offset` below its frame pointer.
#ifdef __arm__
struct frame_record { // as -mapcs-frame lays it out
    uintptr_t caller_frame;
    uintptr_t stack_pointer;
    uintptr_t return_address;
};
inline constexpr uintptr_t frame_record_offset = sizeof(frame_record);
#else
struct frame_record {
    uintptr_t caller_frame;
    uintptr_t return_address;
};
inline constexpr uintptr_t frame_record_offset = 0;
#endif

// Fills `out`, nearest caller first, and returns the count. Reads nothing below `stack_pointer`.
size_t btrace_from(uintptr_t frame_pointer, uintptr_t stack_pointer, std::span<uintptr_t> out);
size_t __btrace_from(uintptr_t frame_pointer, uintptr_t stack_pointer, std::span<uintptr_t> out);

// The same, beginning in the caller's caller.
size_t btrace(std::span<uintptr_t> out);

int btrace_init();

} // namespace framework
} // namespace gw
