// The agent's list. It owns its elements, and is either unsorted or kept in order.
//
// A compare function or predicate returns 0 for a match, as strcmp does. An element is always
// unlinked before it is destroyed, so its destructor finds the list whole.
#pragma once

#include <algorithm>
#include <list>
#include <memory>
#include <type_traits>

namespace gw::sigagent {

enum class klist_mode { unsorted = 0, ascending = 1, descending = 2 };

template <typename T>
using klist_item = typename std::list<std::unique_ptr<T>>::const_iterator;

// `Key` is what the list's own compare function searches by. A sorted list compares elements.
template <typename T, typename Key = T>
struct klist {
    using compare_function = int (*)(const T&, const Key&);

    // Walks the elements themselves. The one under it must not be removed.
    struct iterator {
        klist_item<T> item;
        T& operator*() const { return **item; }
        void operator++() { ++item; }
        bool operator==(const iterator&) const = default;
    };

    klist() = default;
    explicit klist(compare_function compare, klist_mode mode = klist_mode::unsorted)
        : mode{mode}, compare{compare}
    {}
    klist(const klist&) = delete;
    klist& operator=(const klist&) = delete;
    ~klist() { klist_empty(*this); }

    iterator begin() const { return {items.begin()}; }
    iterator end() const { return {items.end()}; }
    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }

    std::list<std::unique_ptr<T>> items;
    klist_mode mode = klist_mode::unsorted;
    compare_function compare = nullptr;
};

// The node-level forms give the node, or items.end() when there is none. An insertion that the
// list's mode forbids leaves the element with the caller.

template <typename T, typename K>
klist_item<T> klist_push_base(klist<T, K>& list, std::unique_ptr<T>&& element)
{
    if (list.mode != klist_mode::unsorted)
        return list.items.end();
    return list.items.insert(list.items.begin(), std::move(element));
}

template <typename T, typename K>
klist_item<T> klist_push_back_base(klist<T, K>& list, std::unique_ptr<T>&& element)
{
    if (list.mode != klist_mode::unsorted)
        return list.items.end();
    return list.items.insert(list.items.end(), std::move(element));
}

// Equal elements keep their order of arrival.
template <typename T>
klist_item<T> klist_insert_base(klist<T>& list, std::unique_ptr<T>&& element)
{
    if (list.mode == klist_mode::unsorted)
        return list.items.end();
    const int direction = list.mode == klist_mode::ascending ? 1 : -1;
    const auto later = std::find_if(list.items.begin(), list.items.end(), [&](const auto& other) {
        return direction * list.compare(*other, *element) == 1;
    });
    return list.items.insert(later, std::move(element));
}

template <typename T, typename K, typename Key, typename Predicate>
klist_item<T> klist_search_ex_base(const klist<T, K>& list, const Key& key, Predicate predicate)
{
    return std::find_if(list.items.begin(), list.items.end(),
                        [&](const auto& element) { return predicate(*element, key) == 0; });
}

template <typename T, typename K>
std::unique_ptr<T> klist_unlink(klist<T, K>& list, klist_item<T> item)
{
    if (item == list.items.end())
        return nullptr;
    std::list<std::unique_ptr<T>> unlinked;
    unlinked.splice(unlinked.end(), list.items, item);
    return std::move(unlinked.front());
}

template <typename T, typename K>
int klist_push(klist<T, K>& list, std::unique_ptr<T>&& element)
{
    return klist_push_base(list, std::move(element)) == list.items.end() ? -1 : 0;
}

template <typename T, typename K>
int klist_push_back(klist<T, K>& list, std::unique_ptr<T>&& element)
{
    return klist_push_back_base(list, std::move(element)) == list.items.end() ? -1 : 0;
}

template <typename T>
int klist_insert(klist<T>& list, std::unique_ptr<T>&& element)
{
    return klist_insert_base(list, std::move(element)) == list.items.end() ? -1 : 0;
}

template <typename T, typename K>
std::unique_ptr<T> klist_pop(klist<T, K>& list)
{
    return klist_unlink(list, list.items.begin());
}

template <typename T, typename K>
std::unique_ptr<T> klist_pop_back(klist<T, K>& list)
{
    return list.empty() ? nullptr : klist_unlink(list, std::prev(list.items.end()));
}

template <typename T, typename K, typename Key, typename Predicate>
T* klist_search_ex(const klist<T, K>& list, const Key& key, Predicate predicate)
{
    const auto item = klist_search_ex_base(list, key, predicate);
    return item == list.items.end() ? nullptr : item->get();
}

// For a predicate that needs no key.
template <typename T, typename K, typename Predicate>
T* klist_search_ex(const klist<T, K>& list, Predicate predicate)
{
    return klist_search_ex(list, 0, [&](const T& element, int) { return predicate(element); });
}

template <typename T, typename K>
T* klist_search(const klist<T, K>& list, const std::type_identity_t<K>& key)
{
    return klist_search_ex(list, key, list.compare);
}

// Hands the first match to the caller.
template <typename T, typename K, typename Key, typename Predicate>
std::unique_ptr<T> klist_remove_get(klist<T, K>& list, const Key& key, Predicate predicate)
{
    return klist_unlink(list, klist_search_ex_base(list, key, predicate));
}

// Hands this very element to the caller; null when it is not in the list.
template <typename T, typename K>
std::unique_ptr<T> klist_remove_get(klist<T, K>& list, const T& element)
{
    return klist_remove_get(list, element, [](const T& a, const T& b) { return &a == &b ? 0 : 1; });
}

// Destroys the first match; -1 when there is none.
template <typename T, typename K, typename Key, typename Predicate>
int klist_delete_ex(klist<T, K>& list, const Key& key, Predicate predicate)
{
    return klist_remove_get(list, key, predicate) ? 0 : -1;
}

template <typename T, typename K>
int klist_delete(klist<T, K>& list, const std::type_identity_t<K>& key)
{
    return klist_delete_ex(list, key, list.compare);
}

template <typename T, typename K>
T* klist_first(const klist<T, K>& list)
{
    return list.empty() ? nullptr : list.items.front().get();
}

template <typename T, typename K>
T* klist_last(const klist<T, K>& list)
{
    return list.empty() ? nullptr : list.items.back().get();
}

// Null at the end, and for an element that is not in the list.
template <typename T, typename K>
T* klist_next(const klist<T, K>& list, const T& element)
{
    bool passed = false;
    for (T& candidate : list) {
        if (passed)
            return &candidate;
        passed = &candidate == &element;
    }
    return nullptr;
}

// Calls function(element, argument) from the head; -1 as soon as one call returns non-zero.
template <typename T, typename K, typename Argument, typename Function>
int klist_do(const klist<T, K>& list, Argument&& argument, Function function)
{
    for (T& element : list) {
        if (function(element, argument) != 0)
            return -1;
    }
    return 0;
}

template <typename T, typename K>
int klist_empty(klist<T, K>& list)
{
    while (!list.empty())
        klist_pop(list);
    return 0;
}

template <typename T, typename K>
int klist_destroy(klist<T, K>& list)
{
    return klist_empty(list);
}

template <typename T, typename K>
int klist_init(klist<T, K>& list, klist_mode mode, typename klist<T, K>::compare_function compare)
{
    if (mode < klist_mode::unsorted || mode > klist_mode::descending)
        return -1;
    klist_empty(list);
    list.mode = mode;
    list.compare = compare;
    return 0;
}

// -1, 0 or 1, as a compare function returns them.
template <typename Value>
int three_way(const Value& a, const Value& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

} // namespace gw::sigagent
