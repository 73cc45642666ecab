#include "tests/fuzz/sigagent/guard_pages.h"

#include "sigagent/sipstack/osip.h"
#include "tests/fuzz/engine/script.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace gw::fuzz {
namespace {

constexpr size_t page = 4096;
constexpr size_t slot_count = 2048;

// Slots of a page and its guard. They are mapped once, so a block costs no system call.
struct slot_pool {
    slot_pool()
    {
        for (size_t slot = 0; slot < slot_count; ++slot) {
            ::mprotect(end_of(slot) - page, page, PROT_READ | PROT_WRITE);
            unused.push_back(slot);
        }
    }

    char* end_of(size_t slot) const { return base + (2 * slot + 1) * page; }

    // slot_count or more for a block of the ordinary heap.
    size_t slot_of(const void* block) const
    {
        return (reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(base)) /
               (2 * page);
    }

    char* const base = static_cast<char*>(
        ::mmap(nullptr, 2 * slot_count * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::vector<size_t> unused;
};

slot_pool& pool()
{
    static slot_pool slots;
    return slots;
}

// libFuzzer reads and clears this section after each run.
[[gnu::section("__libfuzzer_extra_counters"), gnu::used]] uint8_t paths[16384];
uintptr_t last_caller = 0;

void note_path(const void* caller)
{
    const auto address = reinterpret_cast<uintptr_t>(caller);
    paths[(address ^ std::exchange(last_caller, address) * 31) % std::size(paths)] = 1;
}

// The size of a record is a multiple of its alignment, so a block that ends a page is aligned.
void* allocate(size_t size)
{
    note_path(__builtin_return_address(0));
    slot_pool& slots = pool();
    if (size > page || slots.unused.empty())
        return std::malloc(size);
    char* block = slots.end_of(slots.unused.back()) - size;
    slots.unused.pop_back();
    return std::memset(block, 'U', size);
}

void release(void* block)
{
    note_path(__builtin_return_address(0));
    if (const size_t slot = pool().slot_of(block); slot < slot_count)
        pool().unused.push_back(slot);
    else
        std::free(block);
}

void* reallocate(void* block, size_t size)
{
    const size_t slot = pool().slot_of(block);
    if (slot >= slot_count)
        return std::realloc(block, size);
    const size_t old_size = pool().end_of(slot) - static_cast<char*>(block);
    void* moved = std::memcpy(allocate(size), block, std::min(size, old_size));
    release(block);
    return moved;
}

} // namespace

guard_pages::guard_pages()
{
    osip_set_allocators(allocate, reallocate, release);
}

guard_pages::~guard_pages()
{
    osip_set_allocators(nullptr, nullptr, nullptr);
    require(pool().unused.size() == slot_count, "each block of libosip2 is freed once");
}

} // namespace gw::fuzz
