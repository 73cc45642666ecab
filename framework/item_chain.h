// What datalist and dataset are made of: a chain of items that are carved from the container's own
// pool and recycled.
#pragma once

#include "framework/memblk.h"

#include <optional>
#include <utility>

namespace gw {
inline namespace framework {

// An `Item` has a `next` pointer, and lets go of what it owns when an empty one is assigned to it.
template <typename Item>
struct item_chain {
    item_chain() = default;
    item_chain(const item_chain&) = delete;
    item_chain& operator=(const item_chain&) = delete;
    ~item_chain() { clear(); }

    // A new, empty item behind `previous`; at the front for null.
    Item& insert_after(Item* previous)
    {
        Item& item = spare ? *std::exchange(spare, spare->next) : memblk_new<Item>(pool);
        item.next = std::exchange(link_after(previous), &item);
        if (previous == last)
            last = &item;
        ++count;
        return item;
    }

    // Unlinks the first item that matches and returns its content, so that whatever it owns is
    // released only once the chain is whole again.
    template <typename Predicate>
    std::optional<Item> remove_first(Predicate matches)
    {
        Item* previous = nullptr;
        Item* item = first;
        while (item && !matches(*item))
            previous = std::exchange(item, item->next);
        if (!item)
            return std::nullopt;

        link_after(previous) = item->next;
        if (item == last)
            last = previous;
        --count;
        std::optional<Item> content = std::exchange(*item, {});
        item->next = std::exchange(spare, item);
        return content;
    }

    void clear()
    {
        while (first)
            remove_first([](const Item&) { return true; });
    }

    // A header that lives in the pool keeps it, until its handle goes.
    void release()
    {
        clear();
        spare = nullptr;
        refs = 0;
        if (!in_own_pool)
            memblk_free(pool);
    }

    memblk_pool pool;
    int count = 0;
    int refs = 1;
    Item* first = nullptr;
    Item* last = nullptr;
    Item* spare = nullptr;
    bool in_own_pool = false;

private:
    Item*& link_after(Item* previous) { return previous ? previous->next : first; }
};

// A container whose header is the first allocation of its own pool.
template <typename Container>
Container& create_in_own_pool()
{
    memblk_pool pool;
    auto& container = memblk_new<Container>(pool);
    container.pool = std::move(pool);
    container.in_own_pool = true;
    return container;
}

// Frees the pool of an emptied container, and with it a header that lives there.
template <typename Item>
void free_own_pool(item_chain<Item>& container)
{
    const memblk_pool pool = std::move(container.pool);
}

} // namespace framework
} // namespace gw
