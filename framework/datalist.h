// A list of objects that takes its items from a pool of its own. An untyped item points at an
// object of the caller's; a typed one owns an object made from a descriptor.
#pragma once

#include "framework/item_chain.h"
#include "framework/log.h"
#include "framework/typeinfo.h"

#include <cstdlib>

namespace gw {
inline namespace framework {

template <typename T>
struct datalist_item {
    const typeinfo_of<T>* type = nullptr;
    T* data = nullptr;
    typed_ptr<T> owned; // `data` again, for a typed item
    datalist_item* next = nullptr;
};

// `for (T& object : list)` visits the objects in order. The loop may remove the one that it is at.
template <typename T>
struct datalist : item_chain<datalist_item<T>> {
    class iterator {
    public:
        explicit iterator(datalist_item<T>* item) : item_{item}, next_{item ? item->next : nullptr}
        {}
        T& operator*() const { return *item_->data; }
        iterator& operator++() { return *this = iterator{next_}; }
        bool operator==(const iterator& other) const { return item_ == other.item_; }

    private:
        datalist_item<T>* item_;
        datalist_item<T>* next_;
    };

    iterator begin() const { return iterator{this->first}; }
    iterator end() const { return iterator{nullptr}; }

    datalist_item<T>* item_at(int index) const
    {
        datalist_item<T>* item = index < 0 ? nullptr : this->first;
        for (; item && index > 0; --index)
            item = item->next;
        return item;
    }

    // An empty item at `index`; at the end when the list has no such place.
    datalist_item<T>& insert_at(int index)
    {
        return this->insert_after(index < 0 || index >= this->count ? this->last
                                                                    : item_at(index - 1));
    }
};

// Ends the process when the list is still referenced.
template <typename T>
void datalist_free(datalist<T>& list)
{
    if (list.refs > 1) {
        --list.refs;
        DLOG("datalist ref > 1!!!!!\n");
        std::abort();
    }
    list.release();
}

struct datalist_release {
    template <typename T>
    void operator()(datalist<T>* list) const
    {
        datalist_free(*list);
        free_own_pool(*list);
    }
};

template <typename T>
using datalist_ptr = std::unique_ptr<datalist<T>, datalist_release>;

template <typename T>
datalist_ptr<T> create_datalist()
{
    return datalist_ptr<T>{&create_in_own_pool<datalist<T>>()};
}

// Makes the list as new. A list that was just constructed needs none.
template <typename T>
int datalist_init(datalist<T>& list)
{
    list.release();
    list.refs = 1;
    return 0;
}

template <typename T>
datalist<T>& datalist_ref(datalist<T>& list)
{
    ++list.refs;
    return list;
}

template <typename T>
std::span<std::byte> datalist_allocmem(datalist<T>& list, size_t size)
{
    return memblk_alloc(list.pool, size);
}

template <typename T>
int datalist_size(const datalist<T>& list)
{
    return list.count;
}

template <typename T>
int datalist_insert(datalist<T>& list, int index, std::type_identity_t<T>& data)
{
    list.insert_at(index).data = &data;
    return 0;
}

// The new object; null when the descriptor's `init` fails.
template <typename T>
T* datalist_insert_type(datalist<T>& list, int index, const typeinfo_of<T>& type)
{
    typed_ptr<T> object = type_create(type);
    if (!object)
        return nullptr;
    datalist_item<T>& item = list.insert_at(index);
    item.type = &type;
    item.data = object.get();
    item.owned = std::move(object);
    return item.data;
}

template <typename T>
int datalist_append(datalist<T>& list, std::type_identity_t<T>& data)
{
    return datalist_insert(list, list.count, data);
}

template <typename T>
T* datalist_append_type(datalist<T>& list, const typeinfo_of<T>& type)
{
    return datalist_insert_type(list, list.count, type);
}

// None when there was no such item. Otherwise a typed item's object, which is now the caller's, or
// null for an untyped item.
template <typename T>
using datalist_removed = std::optional<typed_ptr<T>>;

template <typename T, typename Predicate>
datalist_removed<T> datalist_remove_first(datalist<T>& list, Predicate matches)
{
    auto item = list.remove_first(matches);
    return item ? datalist_removed<T>{std::move(item->owned)} : std::nullopt;
}

template <typename T>
datalist_removed<T> datalist_remove_data(datalist<T>& list, const std::type_identity_t<T>& data)
{
    return datalist_remove_first(list, [&](const auto& item) { return item.data == &data; });
}

template <typename T>
datalist_removed<T> datalist_remove(datalist<T>& list, int index)
{
    const datalist_item<T>* wanted = list.item_at(index);
    return datalist_remove_first(list, [&](const auto& item) { return &item == wanted; });
}

template <typename T>
const datalist_item<T>* datalist_first(const datalist<T>& list)
{
    return list.first;
}

template <typename T>
const datalist_item<T>* datalist_last(const datalist<T>& list)
{
    return list.last;
}

template <typename T>
const datalist_item<T>* datalist_next(const datalist_item<T>* item)
{
    return item ? item->next : nullptr;
}

template <typename T>
T* datalist_itdata(const datalist_item<T>* item)
{
    return item ? item->data : nullptr;
}

// Null when out of range.
template <typename T>
T* datalist_get(const datalist<T>& list, int index)
{
    return datalist_itdata(list.item_at(index));
}

template <typename T>
int datalist_getdata(const datalist<T>& list, int index, T*& data)
{
    T* const found = datalist_get(list, index);
    if (!found)
        return -1;
    data = found;
    return 0;
}

// Typed objects are copied, untyped ones shared. Returns the count, or -1 with the copies so far.
template <typename T>
int datalist_copy(datalist<T>& destination, const datalist<T>& source)
{
    if (&destination == &source)
        return source.count;
    destination.clear();
    for (const datalist_item<T>* item = source.first; item; item = item->next) {
        if (!item->type) {
            datalist_append(destination, *item->data);
            continue;
        }
        T* const object = datalist_append_type(destination, *item->type);
        if (!object || type_copy(*item->type, *object, *item->data) < 0)
            return -1;
    }
    return destination.count;
}

template <typename T>
inline constexpr typeinfo_of<datalist<T>> __datalist_typeinfo{"datalist", datalist_init<T>,
                                                              datalist_free<T>, datalist_copy<T>};

} // namespace framework
} // namespace gw
