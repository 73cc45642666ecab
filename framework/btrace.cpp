#include "framework/btrace.h"

// The C library's note of where the one thread's stack begins.
extern "C" void* __libc_stack_end;

namespace gw {
inline namespace framework {
namespace {

constexpr uintptr_t max_frame_size = 0x100000;

// Library code keeps no frame pointer, so even the first one may be any number at all.
bool is_on_stack(uintptr_t record, uintptr_t stack_pointer)
{
    const auto top = reinterpret_cast<uintptr_t>(__libc_stack_end);
    return record >= stack_pointer && record <= top - sizeof(frame_record) &&
           record % alignof(frame_record) == 0;
}

// A damaged chain may lead into the guard zones that the sanitizer keeps between variables.
[[gnu::no_sanitize_address]] frame_record record_at(uintptr_t address)
{
    return *reinterpret_cast<const frame_record*>(address); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

size_t btrace_from(uintptr_t frame_pointer, uintptr_t stack_pointer, std::span<uintptr_t> out)
{
    size_t count = 0;
    uintptr_t address = frame_pointer - frame_record_offset;
    while (count < out.size() && is_on_stack(address, stack_pointer)) {
        const frame_record record = record_at(address);
        out[count++] = record.return_address;
        const uintptr_t next = record.caller_frame - frame_record_offset;
        if (next <= address || next - address > max_frame_size)
            break;
        address = next;
    }
    return count;
}

size_t __btrace_from(uintptr_t frame_pointer, uintptr_t stack_pointer, std::span<uintptr_t> out)
{
    return btrace_from(frame_pointer, stack_pointer, out);
}

[[gnu::noinline]] size_t btrace(std::span<uintptr_t> out)
{
    const uintptr_t own_record =
        reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - frame_record_offset;
    return btrace_from(record_at(own_record).caller_frame, own_record, out);
}

int btrace_init()
{
    return 0;
}

} // namespace framework
} // namespace gw
