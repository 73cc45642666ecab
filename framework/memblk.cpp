#include "framework/memblk.h"

#include "framework/log.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <utility>

namespace gw {
inline namespace framework {

// The allocations follow the header, which is padded so that the first of them is aligned.
struct alignas(std::max_align_t) memblk {
    memblk* next;
    size_t capacity;
    size_t free;
};

namespace {

constexpr size_t size_granule = 4;
constexpr size_t min_block_size = 4096;
// Three words on the device. The same everywhere, so that pools fill alike on every host.
constexpr size_t block_overhead = 12;

size_t round_up(size_t size, size_t granule)
{
    return (size + granule - 1) / granule * granule;
}

memblk& add_block(memblk_pool& pool, size_t request)
{
    const size_t capacity =
        std::max(min_block_size, std::bit_ceil(request + block_overhead)) - block_overhead;
    void* memory = std::calloc(1, sizeof(memblk) + capacity);
    if (!memory)
        std::abort();
    memblk* const older = pool.release();
    pool.reset(new (memory) memblk{.next = older, .capacity = capacity, .free = capacity});
    return *pool;
}

memblk& block_for(memblk_pool& pool, size_t request)
{
    for (memblk* block = pool.get(); block; block = block->next) {
        if (block->free >= request)
            return *block;
    }
    return add_block(pool, request);
}

} // namespace

void memblk_release::operator()(memblk* chain) const
{
    while (chain)
        std::free(std::exchange(chain, chain->next));
}

std::span<std::byte> memblk_alloc(memblk_pool& pool, size_t size)
{
    const size_t request =
        round_up(std::clamp<size_t>(size, 1, INT_MAX - size_granule), size_granule);
    if (request > memblk_max_request) {
        DLOG("requested block size exceeds the maximun limit(%d): %d", int{memblk_max_request},
             static_cast<int>(request));
        std::abort();
    }
    memblk& block = block_for(pool, request);
    std::byte* const start =
        reinterpret_cast<std::byte*>(&block + 1) + (block.capacity - block.free);
    block.free -= std::min(block.free, round_up(request, alignof(std::max_align_t)));
    return {start, size};
}

void memblk_free(memblk_pool& pool)
{
    pool.reset();
}

} // namespace framework
} // namespace gw
