// A pool of memory that only grows, and is released as a whole.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace gw {
inline namespace framework {

struct memblk;

struct memblk_release {
    void operator()(memblk* chain) const;
};

// The head of a chain of blocks, newest first.
using memblk_pool = std::unique_ptr<memblk, memblk_release>;

// Asking for more ends the process.
inline constexpr size_t memblk_max_request = 65528;

// Zero-filled, and aligned for any type.
std::span<std::byte> memblk_alloc(memblk_pool& pool, size_t size);
void memblk_free(memblk_pool& pool);

// An object in the pool. Its destructor is never run.
template <typename T>
T& memblk_new(memblk_pool& pool)
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return *new (memblk_alloc(pool, sizeof(T)).data()) T{};
}

} // namespace framework
} // namespace gw
